#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole `kd-dm fetch` of 20 volumes against dm-emulator, and in the same run curl fetching
# the same 60 moment replies over one connection (one curl process, all URLs): median wall
# time of each over ROUNDS alternating runs (so that both see the same machine), the larger
# peak resident memory, and their ratios.
#   bench/tools/fetch_vs_curl.sh [BUILD_DIR]     (default build; ROUNDS=21; KD_DM=another kd-dm
#                                                 to time instead of the build's)
# Needs curl and python3: scripts/install-deps.sh --bench.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
rounds="${ROUNDS:-21}"
emulator="$build/dm_emulator/dm-emulator"
kd_dm="${KD_DM:-$build/tools/kd-dm/kd-dm}"
programs=("$kd_dm")
source "$here/../common/emulator_for_bench.sh"

fetch=("$kd_dm" fetch "$url" "$site" "$scan" "$start" "$end")
# The first fetch leaves every reply in the emulator's cache, so that neither side below pays
# for computing them.
"${fetch[@]}" >/dev/null 2>&1
mapfile -t urls < <(moment_urls)
if [[ ${#urls[@]} -ne 60 ]]; then
  echo "fetch_vs_curl: expected 60 moment URLs, got ${#urls[@]}" >&2
  exit 1
fi
# curl writes each body where the -o before its URL says.
discard=()
for u in "${urls[@]}"; do
  discard+=(-o /dev/null "$u")
done
{ echo; printf '%s\n' "${fetch[@]}"; } >"$work/kd_dm.spec"
{ echo; printf '%s\n' curl -s "${discard[@]}"; } >"$work/curl.spec"
moment_bytes=$(curl -s -w '%{size_download}\n' "${discard[@]}" | awk '{ s += $1 } END { print s }')
list_bytes=$(curl -s -o /dev/null -w '%{size_download}' "$url/zenda-dm/api/v2/volumes/")

python3 "$here/../common/alternating_rounds.py" "$rounds" "$work/kd_dm.spec" "$work/curl.spec" >"$work/measured"
read -r kd_time kd_low kd_high kd_peak < <(sed -n 1p "$work/measured")
read -r curl_time curl_low curl_high curl_peak < <(sed -n 2p "$work/measured")

echo "20 volumes of $site / $scan from $start to $end; $rounds alternating rounds, median wall time"
echo "  moment replies: 60, $((moment_bytes / 1024)) KiB; volume list: $((list_bytes / 1024)) KiB"
report_line "kd-dm fetch" "$kd_time" "$kd_low" "$kd_high" "$kd_peak"
report_line "curl, 60 moment URLs, one connection" "$curl_time" "$curl_low" "$curl_high" "$curl_peak"
awk -v k="$kd_time" -v c="$curl_time" -v km="$kd_peak" -v cm="$curl_peak" 'BEGIN {
  printf "  ratio kd-dm / curl: time %.2f (target <= 1.3), peak memory %.2f\n", k / c, km / cm }'
