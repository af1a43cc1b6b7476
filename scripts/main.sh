#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up a fresh machine with only what the libraries, dm-emulator and kd-dm need, builds only
# them in build-main/, installs them into build-main/install, and shows the tools at work
# (scripts/main-job.sh): dm-emulator on a free port, one hour of one scan programme fetched
# with kd-dm, and the latest volume's velocities drawn into build-main/job/ppi.png. The tests,
# benchmarks, demonstration services and the Python package are scripts/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-main
scripts/install-deps.sh --main
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKD_DM_BUILD_EMULATOR=ON \
  -DKD_DM_BUILD_TOOLS=ON -DKD_DM_BUILD_EXPORT=ON -DKD_DM_BUILD_DEMOS=OFF \
  -DKD_DM_BUILD_PYTHON=OFF -DKD_DM_BUILD_BENCH=OFF -DKD_DM_BUILD_TESTS=OFF \
  -DKD_DM_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$build/install" >/dev/null
echo "Installed into $(pwd)/$build/install:"
find "$build/install/lib" -maxdepth 2 -name '*.so*' -printf '  %p\n' | sort
find "$build/install/bin" -maxdepth 1 -type f -printf '  %p\n' | sort

scripts/main-job.sh "$build/install/bin/dm-emulator" "$build/install/bin/kd-dm" "$build/job"

cat <<TEXT

The picture: $build/job/ppi.png. To browse the emulator's sweeps in a web browser, start
dm-emulator again and point kd-dm's viewer at it:
  $build/install/bin/dm-emulator --port 8080 &
  $build/install/bin/kd-dm view http://127.0.0.1:8080
and open the link it prints with the emulator's day in view:
  http://127.0.0.1:8470/#site=Harrowfield&scan=PPI_0.5&field=V&start=2024-06-01T12:00:00Z&end=2024-06-01T14:00:00Z
TEXT
