#!/usr/bin/env bash
# Sets up a fresh machine, builds, and installs the libraries into build/install.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
cmake --install build --prefix build/install >/dev/null
echo "Installed into $(pwd)/build/install:"
find build/install/lib -maxdepth 1 -name '*.so*' -printf '  %p\n' | sort
