#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `kd-dm download` of 20 volumes with --jobs 4 into an empty directory, against curl fetching
# the same replies (the three documents a mirror holds and the 60 moments) over one connection
# and writing them to the same files, in alternating rounds of one run: median wall time of
# each, the larger peak resident memory, and their ratios. Both write into emptied directories
# on the same file system.
#   bench/tools/download_vs_curl.sh [BUILD_DIR]  (default build; ROUNDS=21)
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

download=("$kd_dm" download "$url" "$site" "$scan" "$start" "$end" "$work/kd-dm" --jobs 4)
# The first download leaves every reply in the emulator's cache, so that neither side below
# pays for computing them.
"${download[@]}" >/dev/null 2>&1
transfers=(-o "$work/curl/sources.json" "$url/lpn/api/v1/sources"
  -o "$work/curl/volume-configurations.json" "$url/zenda-dm/api/v2/volume-configurations/"
  -o "$work/curl/volumes.json" "$url/zenda-dm/api/v2/volumes/")
while read -r moment_url && read -r file; do
  transfers+=(-o "$file" "$moment_url")
done < <(moment_urls "$work/curl")
if [[ ${#transfers[@]} -ne $((63 * 3)) ]]; then
  echo "download_vs_curl: expected 63 URLs, got $((${#transfers[@]} / 3))" >&2
  exit 1
fi
{ echo "$work/kd-dm"; printf '%s\n' "${download[@]}"; } >"$work/kd_dm.spec"
{ echo "$work/curl"; printf '%s\n' curl -s --create-dirs "${transfers[@]}"; } >"$work/curl.spec"

python3 "$here/../common/alternating_rounds.py" "$rounds" "$work/kd_dm.spec" "$work/curl.spec" >"$work/measured"
read -r kd_time kd_low kd_high kd_peak < <(sed -n 1p "$work/measured")
read -r curl_time curl_low curl_high curl_peak < <(sed -n 2p "$work/measured")
bytes=$(du -sk --apparent-size "$work/kd-dm" | cut -f1)

echo "20 volumes of $site / $scan from $start to $end into an empty directory;" \
  "$rounds alternating rounds, median wall time (lowest-highest)"
echo "  mirror: $bytes KiB in $(find "$work/kd-dm" -type f | wc -l) files"
report_line "kd-dm download --jobs 4" "$kd_time" "$kd_low" "$kd_high" "$kd_peak"
report_line "curl, 63 URLs, one connection, to files" "$curl_time" "$curl_low" "$curl_high" "$curl_peak"
awk -v k="$kd_time" -v c="$curl_time" -v km="$kd_peak" -v cm="$curl_peak" 'BEGIN {
  printf "  ratio kd-dm / curl: time %.2f (target <= 1.15), peak memory %.2f\n", k / c, km / cm }'
