#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run.sh BUILD_DIR WORK_DIR CXX FLAGS WITH_KD_DM WITH_EXPORT LIBDIR: installs the build into a
# scratch prefix, checks what lies there, and builds and runs the consumers against it
# (consume.sh) with the installed dm-emulator as their DM. FLAGS (a CMake list) is the
# instrumentation the installed libraries were built with; WITH_KD_DM is 1 when the build
# installs kd-dm, WITH_EXPORT when it installs libkd_dm_export, which are then checked as well.
# LIBDIR is the build's library folder below the prefix (lib, or the multiarch folder the
# Debian packages use).
set -euo pipefail
build=$1 work=$2 cxx=$3 flags=$4 with_kd_dm=$5 with_export=$6 libdir=$7
flags=${flags//;/ }
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$work/prefix/$libdir
test -e "$lib/libacqmsg.so.7"
test -L "$lib/libacqmsg.so"
test -e "$work/prefix/include/acqmsg/comp_sweep.pb.h"
test -e "$work/prefix/share/kd_dm_client/acqmsg/volume.proto"
test "$(ls "$work/prefix/share/kd_dm_client/acqmsg/"*.proto | wc -l)" -eq 22
test -e "$lib/cmake/kd_dm_client/kd_dm_clientConfig.cmake"
test -e "$lib/cmake/kd_dm_client/kd_dm_clientConfigVersion.cmake"
test -e "$lib/libkd_dm_client.so"
test -e "$work/prefix/include/kd_dm_client/kd_dm_client.h"
test -e "$work/prefix/include/kd_dm_client/kd_dm_client_export.h"
test -e "$work/prefix/include/kd_dm_client/version.h"
test -e "$work/prefix/share/man/man1/dm-emulator.1"
# The demonstration services never share bin/ with the tools.
if compgen -G "$work/prefix/bin/demo_*" >/dev/null; then
  echo "run.sh: demonstration services installed into bin/" >&2
  exit 1
fi
if [[ $with_export == 1 ]]; then
  test -e "$lib/libkd_dm_export.so.1"
  test -L "$lib/libkd_dm_export.so"
  test -e "$work/prefix/include/kd_dm_export/kd_dm_export.h"
  test -e "$work/prefix/include/kd_dm_export/api.h"
  test -e "$lib/pkgconfig/kd_dm_export.pc"
  test -e "$lib/cmake/kd_dm_client/kd_dm_clientExportTargets.cmake"
fi
if [[ $with_kd_dm == 1 ]]; then
  # kd-dm finds its modules in the installed library directory; its manual page and bash
  # completion lie where man and bash-completion look.
  test -e "$lib/kd-dm/kd-dm-ppi.so"
  if [[ $with_export == 1 ]]; then test -e "$lib/kd-dm/kd-dm-files.so"; fi
  test -e "$work/prefix/share/man/man1/kd-dm.1"
  test -e "$work/prefix/share/bash-completion/completions/kd-dm"
fi

# The installed dm-emulator is the DM the consumers walk the library's road against.
"$work/prefix/bin/dm-emulator" --port 0 >"$work/emulator.out" 2>"$work/emulator.log" &
emulator=$!
trap 'kill $emulator 2>/dev/null || true; wait $emulator 2>/dev/null || true' EXIT
until [[ -s $work/emulator.out ]]; do
  kill -0 "$emulator" 2>/dev/null || { cat "$work/emulator.log" >&2; exit 1; }
  sleep 0.1
done
url=$(head -n 1 "$work/emulator.out")
"$(dirname "$0")/consume.sh" "$work/consumers" "$url" "$cxx" "$flags" "$with_kd_dm" \
  "$with_export" "$work/prefix" "$libdir"

# The README's Session example, built as the README says and run against the emulator: twelve
# volumes, one line each.
export PKG_CONFIG_PATH="$lib/pkgconfig"
awk '/<!-- session example/ { found = 1 } found && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit } inside' "$(dirname "$0")/../../README.md" >"$work/session_example.cpp"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$work/session_example.cpp" -o "$work/session_example" \
  $(pkg-config --cflags --libs kd_dm_client) -Wl,-rpath,"$lib"
"$work/session_example" "$url" >"$work/session_example.out"
test "$(grep -c ' % with a velocity$' "$work/session_example.out")" -eq 12 ||
  { cat "$work/session_example.out" >&2; exit 1; }
