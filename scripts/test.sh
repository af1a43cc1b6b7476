#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite twice: a Release
# build, then a clang build under AddressSanitizer and UndefinedBehaviorSanitizer that also
# runs each fuzzer briefly from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKD_DM_SANITIZE=ON -DKD_DM_BUILD_FUZZ=ON -DKD_DM_BUILD_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
