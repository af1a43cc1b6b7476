#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzzer for longer than the test suite does.
#   scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default 600)
# New inputs collect in build-sanitize/fuzz/corpus/<name>; crashes are written to the working
# directory as crash-<hash>, ready to replay with build-sanitize/fuzz/<name>_fuzzer FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install-deps.sh
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKD_DM_SANITIZE=ON -DKD_DM_BUILD_FUZZ=ON -DKD_DM_BUILD_TESTS=ON -DKD_DM_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$(nproc)" >/dev/null
for fuzzer in build-sanitize/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  echo "== $name, ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "build-sanitize/fuzz/corpus/$name" "fuzz/corpus/$name"
done
