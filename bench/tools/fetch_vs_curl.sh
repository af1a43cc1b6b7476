#!/usr/bin/env bash
# The whole `kd-dm fetch` of 20 volumes against dm-emulator, and in the same run curl fetching
# the same 60 moment replies over one connection (one curl process, all URLs): median wall
# time of each over ROUNDS alternating runs (so that both see the same machine), the larger
# peak resident memory, and their ratios.
#   bench/tools/fetch_vs_curl.sh [BUILD_DIR]     (default build; ROUNDS=21)
# Needs curl and python3: scripts/install-deps.sh --bench.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${ROUNDS:-21}"
emulator="$build/dm_emulator/dm-emulator"
kd_dm="$build/tools/kd-dm/kd-dm"
site=Harrowfield
scan=PPI_0.5
start=2024-06-01T12:00:00Z
end=2024-06-01T13:40:00Z  # 20 volumes, one every 5 minutes

for tool in curl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch_vs_curl: $tool is missing; run scripts/install-deps.sh --bench" >&2
    exit 1
  fi
done
for program in "$emulator" "$kd_dm"; do
  if [[ ! -x $program ]]; then
    echo "fetch_vs_curl: $program is not built" >&2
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
fetch=("$kd_dm" fetch "$url" "$site" "$scan" "$start" "$end")

# The first fetch names the volumes and sweeps, and leaves every reply in the emulator's cache,
# so that neither side below pays for computing them.
"${fetch[@]}" --json 2>/dev/null >"$work/fetch.json"
paste -d ' ' \
  <(grep -o '"sweepId": "[^"]*"' "$work/fetch.json" | cut -d '"' -f 4) \
  <(grep -o '"uuid": "[^"]*"' "$work/fetch.json" | cut -d '"' -f 4) |
  while read -r sweep volume; do
    for moment in V DSME SNR; do
      echo "$url/zenda-dm/api/v2/volumes/$volume/sweeps/$sweep/moments/$moment"
    done
  done >"$work/urls"
mapfile -t urls <"$work/urls"
if [[ ${#urls[@]} -ne 60 ]]; then
  echo "fetch_vs_curl: expected 60 moment URLs, got ${#urls[@]}" >&2
  exit 1
fi
# curl writes each body where the -o before its URL says.
discard=()
for u in "${urls[@]}"; do
  discard+=(-o /dev/null "$u")
done
printf '%s\n' "${fetch[@]}" >"$work/kd_dm.args"
printf '%s\n' curl -s "${discard[@]}" >"$work/curl.args"
moment_bytes=$(curl -s -w '%{size_download}\n' "${discard[@]}" | awk '{ s += $1 } END { print s }')
list_bytes=$(curl -s -o /dev/null -w '%{size_download}' "$url/zenda-dm/api/v2/volumes/")

# Runs the two commands in turn, ROUNDS times, timing each run and reading its peak memory
# from the kernel's accounting of that child alone.
python3 - "$rounds" "$work/kd_dm.args" "$work/curl.args" <<'PY' >"$work/measured"
import os, statistics, subprocess, sys, time

rounds = int(sys.argv[1])
commands = [open(path).read().split("\n")[:-1] for path in sys.argv[2:]]
walls = [[] for _ in commands]
peaks = [0 for _ in commands]
for _ in range(rounds):
    for i, command in enumerate(commands):
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        walls[i].append(time.perf_counter() - start)
        if status != 0:
            sys.exit(f"{command[0]} failed: {child.stderr.read().decode()}")
        child.stderr.close()
        peaks[i] = max(peaks[i], usage.ru_maxrss)
for wall, peak in zip(walls, peaks):
    print(f"{statistics.median(wall):.4f} {peak}")
PY
read -r kd_time kd_peak < <(sed -n 1p "$work/measured")
read -r curl_time curl_peak < <(sed -n 2p "$work/measured")

echo "20 volumes of $site / $scan from $start to $end; $rounds alternating rounds, median wall time"
echo "  moment replies: 60, $((moment_bytes / 1024)) KiB; volume list: $((list_bytes / 1024)) KiB"
printf '  %-38s %8.1f ms  %8s KiB peak\n' "kd-dm fetch" "$(awk -v t="$kd_time" 'BEGIN { print t * 1000 }')" "$kd_peak"
printf '  %-38s %8.1f ms  %8s KiB peak\n' "curl, 60 moment URLs, one connection" "$(awk -v t="$curl_time" 'BEGIN { print t * 1000 }')" "$curl_peak"
awk -v k="$kd_time" -v c="$curl_time" -v km="$kd_peak" -v cm="$curl_peak" 'BEGIN {
  printf "  ratio kd-dm / curl: time %.2f (target <= 2), peak memory %.2f\n", k / c, km / cm }'
