# SPDX-License-Identifier: Apache-2.0
# What the benchmarks against dm-emulator share, sourced by them after setting emulator and
# programs (what they run besides it), and for moment_urls kd_dm: the window they all fetch, a
# check of the tools, a scratch directory ($work), a dm-emulator on a free port ($url) stopped
# on exit, and helpers for the report.

# 20 volumes of 360 rays x 1000 bins, one every 5 minutes.
site=Harrowfield
scan=PPI_0.5
start=2024-06-01T12:00:00Z
end=2024-06-01T13:40:00Z

for tool in curl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$(basename "$0"): $tool is missing; run scripts/install-deps.sh --bench" >&2
    exit 1
  fi
done
for program in "$emulator" "${programs[@]}"; do
  if [[ ! -x $program ]]; then
    echo "$(basename "$0"): $program is not built" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
emulator_pid=""
cleanup() {
  if [[ -n $emulator_pid ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$emulator" --port 0 >"$work/url" 2>"$work/emulator.log" &
emulator_pid=$!
until [[ -s $work/url && $(wc -l <"$work/url") -ge 1 ]]; do
  kill -0 "$emulator_pid" 2>/dev/null || { cat "$work/emulator.log" >&2; exit 1; }
  sleep 0.1
done
url=$(head -n 1 "$work/url")

# The moment URLs of the window's volumes, V, DSME and SNR of each, in acquisition order; with
# an argument, each followed by the mirror file it goes to below that directory.
moment_urls() {
  "$kd_dm" volumes "$url" "$site" "$scan" "$start" "$end" --format json >"$work/volumes.json"
  python3 - "$url" "$work/volumes.json" "${1:-}" <<'PY'
import json, sys
url, listing, mirror = sys.argv[1], json.load(open(sys.argv[2])), sys.argv[3]
for volume in listing["volumes"]:
    for moment in ("V", "DSME", "SNR"):
        print(f"{url}/zenda-dm/api/v2/volumes/{volume['id']}/sweeps/{volume['sweepId']}/moments/{moment}")
        if mirror:
            print(f"{mirror}/moments/{volume['id']}/{volume['sweepId']}/{moment}.pb")
PY
}

# name, median, lowest and highest wall time in seconds, peak memory in KiB
report_line() {
  awk -v name="$1" -v t="$2" -v lo="$3" -v hi="$4" -v peak="$5" 'BEGIN {
    printf "  %-44s %7.1f ms (%.1f-%.1f)  %7d KiB peak\n", name, t * 1000, lo * 1000, hi * 1000, peak }'
}
