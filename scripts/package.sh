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
# package out; the switches of the parts that are not packaged keep what the tree has. The
# libraries go to Debian's multiarch folder (/usr/lib/x86_64-linux-gnu on amd64).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DKD_DM_BUILD_DEMOS=ON -DKD_DM_BUILD_EMULATOR=ON -DKD_DM_BUILD_TOOLS=ON \
  -DKD_DM_BUILD_EXPORT=ON -DKD_DM_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)

debs=("$build"/packages/*.deb)
echo "package: ${#debs[@]} packages in $build/packages, with their Depends:"
for deb in "${debs[@]}"; do
  printf '  %-44s %s\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Depends)"
done
# What lintian does not hold them to: a dependency on one of our own packages names a package
# built here (else the package cannot be installed), the shared libraries in the multiarch
# folder, and the copyright file of every package in the machine-readable format.
built=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done)
for deb in "${debs[@]}"; do
  version=$(dpkg-deb -f "$deb" Version)
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n "s/^ *\([^ ]*\) (= $version)\$/\1/p" |
    while read -r own; do
      grep -qx "$own" <<<"$built" ||
        { echo "package: $(basename "$deb") depends on $own, which is not built" >&2; exit 1; }
    done
done
for name in libacqmsg.so.7 libkd_dm_client.so libkd_dm_export.so.1; do
  grep -q "^\./usr/lib/$multiarch/$name\$" < <(for deb in "${debs[@]}"; do
    dpkg-deb -c "$deb" | awk '{print $6}'; done) ||
    { echo "package: no package holds /usr/lib/$multiarch/$name" >&2; exit 1; }
done
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" |
    sed -n 1p | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    { echo "package: $package's copyright file is not in the machine-readable format" >&2; exit 1; }
done
lintian --fail-on error --display-info "${debs[@]}"
