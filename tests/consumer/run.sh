#!/usr/bin/env bash
# run.sh BUILD_DIR PROJECT_DIR WORK_DIR CXX FLAGS WITH_KD_DM WITH_EXPORT: install, configure the
# consumer, build it, run it. FLAGS (a CMake list) is the instrumentation the installed
# libraries were built with; WITH_KD_DM is 1 when the build installs kd-dm, WITH_EXPORT when it
# installs libkd_dm_export, which are then checked as well (the export library with the
# consumer in export_project/ beside PROJECT_DIR).
set -euo pipefail
build=$1 project=$2 work=$3 cxx=$4 flags=$5 with_kd_dm=$6 with_export=$7
flags=${flags//;/ }
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -e "$work/prefix/lib/libacqmsg.so.7"
test -L "$work/prefix/lib/libacqmsg.so"
test -e "$work/prefix/include/acqmsg/comp_sweep.pb.h"
test -e "$work/prefix/share/kd_dm_client/acqmsg/volume.proto"
test "$(ls "$work/prefix/share/kd_dm_client/acqmsg/"*.proto | wc -l)" -eq 22
test -e "$work/prefix/lib/cmake/kd_dm_client/kd_dm_clientConfig.cmake"
test -e "$work/prefix/lib/cmake/kd_dm_client/kd_dm_clientConfigVersion.cmake"
test -e "$work/prefix/lib/libkd_dm_client.so"
test -e "$work/prefix/include/kd_dm_client/kd_dm_client.h"
test -e "$work/prefix/include/kd_dm_client/kd_dm_client_export.h"

cmake -S "$project" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null

# The installed dm-emulator is the DM the consumer walks the library's road against.
"$work/prefix/bin/dm-emulator" --port 0 >"$work/emulator.out" 2>"$work/emulator.log" &
emulator=$!
trap 'kill $emulator 2>/dev/null || true; wait $emulator 2>/dev/null || true' EXIT
until [[ -s $work/emulator.out ]]; do
  kill -0 "$emulator" 2>/dev/null || { cat "$work/emulator.log" >&2; exit 1; }
  sleep 0.1
done
url=$(head -n 1 "$work/emulator.out")
"$work/build/consumer" "$url"

# The same program built with pkg-config instead of CMake.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
"$cxx" -std=c++17 $flags "$project/main.cpp" -o "$work/consumer-pkg-config" \
  $(pkg-config --cflags --libs kd_dm_client) -Wl,-rpath,"$work/prefix/lib"
"$work/consumer-pkg-config" "$url"

# The README's Session example, built as the README says and run against the emulator: twelve
# volumes, one line each.
awk '/<!-- session example/ { found = 1 } found && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit } inside' "$(dirname "$0")/../../README.md" >"$work/session_example.cpp"
# shellcheck disable=SC2046
"$cxx" -std=c++17 $flags "$work/session_example.cpp" -o "$work/session_example" \
  $(pkg-config --cflags --libs kd_dm_client) -Wl,-rpath,"$work/prefix/lib"
"$work/session_example" "$url" >"$work/session_example.out"
test "$(grep -c ' % with a velocity$' "$work/session_example.out")" -eq 12 ||
  { cat "$work/session_example.out" >&2; exit 1; }

if [[ $with_export == 1 ]]; then
  test -e "$work/prefix/lib/libkd_dm_export.so"
  test -e "$work/prefix/include/kd_dm_export/kd_dm_export.h"
  test -e "$work/prefix/include/kd_dm_export/api.h"
  test -e "$work/prefix/lib/pkgconfig/kd_dm_export.pc"
  test -e "$work/prefix/lib/cmake/kd_dm_client/kd_dm_clientExportTargets.cmake"
  export_project="$(dirname "$project")/export_project"
  cmake -S "$export_project" -B "$work/export-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$work/export-build" >/dev/null
  # shellcheck disable=SC2046
  "$cxx" -std=c++17 $flags "$export_project/main.cpp" -o "$work/export-consumer-pkg-config" \
    $(pkg-config --cflags --libs kd_dm_export) -Wl,-rpath,"$work/prefix/lib"
  for consumer in "$work/export-build/export_consumer" "$work/export-consumer-pkg-config"; do
    rm -rf "$work/files" && mkdir "$work/files"
    "$consumer" "$url" "$work/files" >"$work/files.txt"
    test "$(wc -l <"$work/files.txt")" -eq 2
    # Both formats are HDF5 files: the signature opens them.
    while read -r file; do
      test "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 894844460d0a1a0a
    done <"$work/files.txt"
  done
fi

[[ $with_kd_dm == 1 ]] || exit 0
# The installed kd-dm finds its drawing module in the installed library directory; its manual
# page and bash completion lie where man and bash-completion look.
test -e "$work/prefix/lib/kd-dm/kd-dm-ppi.so"
test -e "$work/prefix/share/man/man1/kd-dm.1"
test -e "$work/prefix/share/bash-completion/completions/kd-dm"
"$work/prefix/bin/kd-dm" fetch "$url" Harrowfield PPI_0.5 2024-06-01T12:00:00Z \
  2024-06-01T12:10:00Z --png "$work/ppi.png" >/dev/null 2>"$work/kd-dm.log" ||
  { cat "$work/kd-dm.log" >&2; exit 1; }
test "$(head -c 8 "$work/ppi.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a
