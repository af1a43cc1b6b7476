#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# consume.sh WORK_DIR URL CXX FLAGS WITH_KD_DM WITH_EXPORT [PREFIX LIBDIR]: builds the consumer
# projects beside this script against an installed kd_dm_client, with CMake and with
# pkg-config, as users build them, and runs them against the DM at URL. With PREFIX they use the
# installation there, its libraries in PREFIX/LIBDIR; without it the one the system's compiler,
# CMake and pkg-config find (the Debian packages).
# FLAGS is the instrumentation the installed libraries were built with. WITH_EXPORT=1 checks
# libkd_dm_export the same way; WITH_KD_DM=1 checks that the installed kd-dm fetches and draws
# (it must find its drawing module where it was installed), and with WITH_EXPORT=1 that it
# writes ODIM_H5 files (its standard files' module).
set -euo pipefail
work=$1 url=$2 cxx=$3 flags=$4 with_kd_dm=$5 with_export=$6 prefix=${7:-} libdir=${8:-lib}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

cmake_prefix=()
link_prefix=()
kd_dm=kd-dm
if [[ -n $prefix ]]; then
  cmake_prefix=(-DCMAKE_PREFIX_PATH="$prefix")
  link_prefix=("-Wl,-rpath,$prefix/$libdir")
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  kd_dm=$prefix/bin/kd-dm
fi

# Builds the consumer project in $1 with CMake into $2, and its main.cpp with pkg-config's
# module $3 into $2-pkg-config.
build_both() {
  cmake -S "$1" -B "$2" "${cmake_prefix[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$2" >/dev/null
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++17 $flags "$1/main.cpp" -o "$2-pkg-config" \
    $(pkg-config --cflags --libs "$3") "${link_prefix[@]}"
}

build_both "$here/project" "$work/consumer" kd_dm_client
"$work/consumer/consumer" "$url"
"$work/consumer-pkg-config" "$url"

if [[ $with_export == 1 ]]; then
  build_both "$here/export_project" "$work/export_consumer" kd_dm_export
  for consumer in "$work/export_consumer/export_consumer" "$work/export_consumer-pkg-config"; do
    rm -rf "$work/files" && mkdir "$work/files"
    "$consumer" "$url" "$work/files" >"$work/files.txt"
    test "$(wc -l <"$work/files.txt")" -eq 2
    # Both formats are HDF5 files: the signature opens them.
    while read -r file; do
      test "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 894844460d0a1a0a
    done <"$work/files.txt"
  done
fi

if [[ $with_kd_dm == 1 ]]; then
  "$kd_dm" fetch "$url" Harrowfield PPI_0.5 2024-06-01T12:00:00Z 2024-06-01T12:10:00Z \
    --png "$work/ppi.png" >/dev/null 2>"$work/kd-dm.log" || { cat "$work/kd-dm.log" >&2; exit 1; }
  test "$(head -c 8 "$work/ppi.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a
  if [[ $with_export == 1 ]]; then
    rm -rf "$work/odim"
    "$kd_dm" fetch "$url" Harrowfield PPI_0.5 2024-06-01T12:00:00Z 2024-06-01T12:10:00Z \
      --odim "$work/odim" >/dev/null 2>"$work/kd-dm.log" || { cat "$work/kd-dm.log" >&2; exit 1; }
    test "$(find "$work/odim" -name '*.h5' | wc -l)" -eq 2
  fi
fi
