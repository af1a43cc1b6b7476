#!/usr/bin/env bash
# The whole `kd-dm fetch` of 20 volumes against dm-emulator, and in the same run curl fetching
# the same 60 moment replies over one connection (one curl process, all URLs): median wall
# time of each over ROUNDS alternating runs, peak resident memory, and their ratio.
#   bench/tools/fetch_vs_curl.sh [BUILD_DIR]     (default build; ROUNDS=7)
# Needs curl and GNU time: scripts/install-deps.sh --bench.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${ROUNDS:-7}"
emulator="$build/dm_emulator/dm-emulator"
kd_dm="$build/tools/kd-dm/kd-dm"
site=Harrowfield
scan=PPI_0.5
start=2024-06-01T12:00:00Z
end=2024-06-01T13:40:00Z  # 20 volumes, one every 5 minutes

for tool in curl /usr/bin/time; do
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
moment_bytes=$(curl -s -w '%{size_download}\n' "${discard[@]}" | awk '{ s += $1 } END { print s }')
list_bytes=$(curl -s -o /dev/null -w '%{size_download}' "$url/zenda-dm/api/v2/volumes/")

# Appends "<seconds> <peak KB>" of one run of the command to the file named first.
measure() {
  local into=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time" >>"$into"
}
for ((i = 0; i < rounds; i++)); do
  measure "$work/kd_dm.times" "${fetch[@]}"
  measure "$work/curl.times" curl -s "${discard[@]}"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
kd_time=$(cut -d ' ' -f 1 "$work/kd_dm.times" | median)
curl_time=$(cut -d ' ' -f 1 "$work/curl.times" | median)
kd_peak=$(cut -d ' ' -f 2 "$work/kd_dm.times" | sort -n | tail -n 1)
curl_peak=$(cut -d ' ' -f 2 "$work/curl.times" | sort -n | tail -n 1)

echo "20 volumes of $site / $scan from $start to $end; $rounds rounds, medians"
echo "  moment replies: 60, $((moment_bytes / 1024)) KiB; volume list: $((list_bytes / 1024)) KiB, read once per library call"
printf '  %-38s %8s s  %8s KiB peak\n' "kd-dm fetch (4 library calls)" "$kd_time" "$kd_peak"
printf '  %-38s %8s s  %8s KiB peak\n' "curl, 60 moment URLs, one connection" "$curl_time" "$curl_peak"
awk -v k="$kd_time" -v c="$curl_time" -v km="$kd_peak" -v cm="$curl_peak" 'BEGIN {
  printf "  ratio kd-dm / curl: time %.2f (target <= 2), peak memory %.2f\n", k / c, km / cm }'
