#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demonstration the README's first command ends with: starts dm-emulator on a free port,
# fetches one hour of one scan programme with kd-dm, draws the latest volume's velocities, and
# stops the emulator however the script ends.
#   scripts/main-job.sh DM_EMULATOR KD_DM OUT_DIR
# With KD_DM_RUN_UNDER set (a command prefix such as "valgrind --error-exitcode=1"), both
# programs run under it, and the job fails when either of them reports a failure. Under a
# checker dm-emulator computes a sweep many times slower, and a reply may well take longer than
# kd-dm's default stall limit of 30 s: kd-dm then waits up to ten minutes for each.
set -euo pipefail
emulator=$1 kd_dm=$2 out=$3
read -r -a under <<<"${KD_DM_RUN_UNDER:-}"
patience=()
if [[ ${#under[@]} -gt 0 ]]; then
  patience=(--timeout 600)
fi
mkdir -p "$out"

emulator_pid=""
stop_emulator() {
  local status=0
  if [[ -n $emulator_pid ]]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || status=$?
    emulator_pid=""
  fi
  return $status
}
trap 'stop_emulator || true' EXIT

"${under[@]}" "$emulator" --port 0 >"$out/emulator.out" 2>"$out/emulator.log" &
emulator_pid=$!
# The first line of its output is the base URL, written once the port is bound.
until [[ -s $out/emulator.out && $(wc -l <"$out/emulator.out") -ge 1 ]]; do
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    echo "main: dm-emulator did not start:" >&2
    cat "$out/emulator.log" >&2
    exit 1
  fi
  sleep 0.1
done
url=$(head -n 1 "$out/emulator.out")
echo
echo "dm-emulator serves its synthetic radar world at $url"

site=Harrowfield
scan=PPI_0.5
start=2024-06-01T12:00:00Z
end=2024-06-01T13:00:00Z
echo "+ kd-dm fetch $url $site $scan $start $end --png $out/ppi.png"
"${under[@]}" "$kd_dm" fetch "$url" "$site" "$scan" "$start" "$end" --png "$out/ppi.png" \
  "${patience[@]}"

if ! stop_emulator; then
  echo "main: dm-emulator failed on its way out:" >&2
  cat "$out/emulator.log" >&2
  exit 1
fi
