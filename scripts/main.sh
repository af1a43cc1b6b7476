#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up a fresh machine, builds, installs into build/install, and shows the tools at work
# (scripts/main-job.sh): dm-emulator on a free port, one hour of one scan programme fetched
# with kd-dm, and the latest volume's velocities drawn into build/main/ppi.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKD_DM_BUILD_EMULATOR=ON -DKD_DM_BUILD_TOOLS=ON >/dev/null
cmake --build build -j"$(nproc)"
cmake --install build --prefix build/install >/dev/null
echo "Installed into $(pwd)/build/install:"
find build/install/lib -maxdepth 1 -name '*.so*' -printf '  %p\n' | sort
find build/install/bin -maxdepth 1 -type f -printf '  %p\n' | sort

scripts/main-job.sh build/install/bin/dm-emulator build/install/bin/kd-dm build/main
