#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A Session fetch of 20 volumes of 360 rays x 1000 bins into compact records, as a process,
# against curl fetching the same 60 moment replies: over one connection, and with as many
# transfers at once as the Session (curl --parallel). Median wall time over ROUNDS alternating
# rounds, peak memory, and their ratios; then the Session's peak memory for 20 and for 200
# volumes, which must stay flat as the count grows.
#   bench/client/run_session_bench.sh [BUILD_DIR]     (default build; ROUNDS=21, PARALLEL=4)
# Needs curl and python3: scripts/install-deps.sh --bench.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${ROUNDS:-21}"
parallel="${PARALLEL:-4}"
emulator="$build/dm_emulator/dm-emulator"
fetcher="$build/bench/client/session_fetch"

programs=("$fetcher")
# The emulator keeps the replies of the last 32 volumes it served, so that neither side below
# pays for computing them.
source "$root/bench/common/emulator_for_bench.sh"

"$fetcher" list "$url" "$site" "$scan" "$start" "$end" >"$work/twenty"
"$fetcher" fetch "$url" "$work/twenty" "$parallel"
tail -n +2 "$work/twenty" | while read -r volume sweep; do
  for moment in V DSME SNR; do
    echo "$url/zenda-dm/api/v2/volumes/$volume/sweeps/$sweep/moments/$moment"
  done
done >"$work/urls"
mapfile -t urls <"$work/urls"
[[ ${#urls[@]} -eq 60 ]] || { echo "run_session_bench: expected 60 moment URLs, got ${#urls[@]}" >&2; exit 1; }
discard=()
for u in "${urls[@]}"; do
  discard+=(-o /dev/null "$u")
done
# Each command's spec: an empty first line (no directory to empty between runs), then its
# arguments.
spec() { echo; printf '%s\n' "$@"; }
spec "$fetcher" fetch "$url" "$work/twenty" "$parallel" >"$work/session.args"
spec curl -s "${discard[@]}" >"$work/curl.args"
spec curl -s --parallel --parallel-max "$parallel" "${discard[@]}" >"$work/curl_parallel.args"
moment_bytes=$(curl -s -w '%{size_download}\n' "${discard[@]}" | awk '{ s += $1 } END { print s }')

python3 "$root/bench/common/alternating_rounds.py" "$rounds" \
  "$work/session.args" "$work/curl.args" "$work/curl_parallel.args" >"$work/measured"
read -r session_time _ _ session_peak < <(sed -n 1p "$work/measured")
read -r curl_time _ _ curl_peak < <(sed -n 2p "$work/measured")
read -r parallel_time _ _ parallel_peak < <(sed -n 3p "$work/measured")

ms() { awk -v t="$1" 'BEGIN { printf "%8.1f ms", t * 1000 }'; }
echo "20 volumes of $site / $scan, 60 moment replies, $((moment_bytes / 1024)) KiB;" \
  "$rounds alternating rounds, median wall time"
printf '  %-44s %s  %8s KiB peak\n' "Session fetch into records ($parallel in flight)" "$(ms "$session_time")" "$session_peak"
printf '  %-44s %s  %8s KiB peak\n' "curl, one connection" "$(ms "$curl_time")" "$curl_peak"
printf '  %-44s %s  %8s KiB peak\n' "curl --parallel-max $parallel" "$(ms "$parallel_time")" "$parallel_peak"
awk -v s="$session_time" -v c="$curl_time" -v p="$parallel_time" 'BEGIN {
  printf "  ratio Session / curl one connection: %.2f (target <= 1.25); / curl --parallel: %.2f\n", s / c, s / p }'

# Peak memory as the count grows: 200 volumes (most of them computed by the emulator first).
"$fetcher" list "$url" "$site" "$scan" 2024-06-01T00:00:00Z 2024-06-01T16:40:00Z >"$work/two_hundred"
spec "$fetcher" fetch "$url" "$work/twenty" "$parallel" >"$work/twenty.args"
spec "$fetcher" fetch "$url" "$work/two_hundred" "$parallel" >"$work/two_hundred.args"
python3 "$root/bench/common/alternating_rounds.py" 1 "$work/twenty.args" "$work/two_hundred.args" >"$work/memory"
read -r _ _ _ twenty_peak < <(sed -n 1p "$work/memory")
read -r _ _ _ hundreds_peak < <(sed -n 2p "$work/memory")
echo "Session peak memory: 20 volumes $twenty_peak KiB, $(($(wc -l <"$work/two_hundred") - 1)) volumes $hundreds_peak KiB"
awk -v a="$twenty_peak" -v b="$hundreds_peak" 'BEGIN { printf "  ratio 200 / 20: %.2f (flat: about 1)\n", b / a }'
