#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the sweep decode benchmark and prints, per sweep size, the decode time over the time
# of its physical floor (LZ4 decode of the same buffers plus writing the same table, with no
# allocation), both decoding again into a table of the same shape and into a new one; and the
# Session's record of the same replies decoded into the record before over into a new one.
#   bench/client/run_decode_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/client/sweep_decode_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
for size in ("360/1000", "720/4000"):
    decode = runs[f"BM_Decode/{size}_median"]
    fresh = runs[f"BM_DecodeFresh/{size}_median"]
    floor = runs[f"BM_Floor/{size}_median"]
    print(f"{size.replace('/', ' rays x ')} bins: floor {floor['real_time']:.2f} ms; "
          f"decode {decode['real_time']:.2f} ms ({decode['rows/s'] / 1e6:.0f} M rows/s), "
          f"ratio {decode['real_time'] / floor['real_time']:.2f}; "
          f"into a new table {fresh['real_time']:.2f} ms, "
          f"ratio {fresh['real_time'] / floor['real_time']:.2f} (target <= 1.5)")
    new_record = runs[f"BM_Record/{size}/0_median"]
    reused = runs[f"BM_Record/{size}/1_median"]
    print(f"  record: new {new_record['real_time']:.2f} ms, decoded into the one before "
          f"{reused['real_time']:.2f} ms, ratio {reused['real_time'] / new_record['real_time']:.2f}")
PY
