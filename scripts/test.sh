#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up a fresh machine, builds everything and runs the whole test suite twice: a Release
# build, then a clang build under AddressSanitizer and UndefinedBehaviorSanitizer that also
# runs each fuzzer briefly from its seeds. Between the two, the Release tree's Debian packages
# are built and checked by lintian (scripts/package-check.sh, which also installs and tries
# them in a pristine root, is too slow for every run).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh --package

# Every part is asked for, so that a missing dependency fails here instead of leaving tests out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKD_DM_BUILD_DEMOS=ON -DKD_DM_BUILD_EMULATOR=ON \
  -DKD_DM_BUILD_TOOLS=ON -DKD_DM_BUILD_EXPORT=ON -DKD_DM_BUILD_PYTHON=ON -DKD_DM_BUILD_BENCH=ON \
  -DKD_DM_BUILD_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
scripts/package.sh build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKD_DM_SANITIZE=ON -DKD_DM_BUILD_DEMOS=ON -DKD_DM_BUILD_EMULATOR=ON -DKD_DM_BUILD_TOOLS=ON \
  -DKD_DM_BUILD_EXPORT=ON -DKD_DM_BUILD_TESTS=ON -DKD_DM_BUILD_FUZZ=ON -DKD_DM_BUILD_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
