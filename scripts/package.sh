#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/package.sh [BUILD_DIR]: builds the Debian packages of every installed part with
# cpack (CMake components, one package each) into BUILD_DIR/packages (default build/), and
# runs lintian on them: an error fails, warnings are printed. CI runs it after the Release
# suite on the same build tree; scripts/package-check.sh also tries the packages in a
# pristine root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps.sh --package

# Every packaged part is asked for, so that a missing dependency fails instead of leaving a
# package out; the switches of the parts that are not packaged keep what the tree has.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKD_DM_BUILD_DEMOS=ON \
  -DKD_DM_BUILD_EMULATOR=ON -DKD_DM_BUILD_TOOLS=ON -DKD_DM_BUILD_EXPORT=ON \
  -DKD_DM_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)

debs=("$build"/packages/*.deb)
echo "package: ${#debs[@]} packages in $build/packages, with their Depends:"
for deb in "${debs[@]}"; do
  printf '  %-44s %s\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Depends)"
done
lintian --fail-on error --display-info "${debs[@]}"
