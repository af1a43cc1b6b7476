#!/usr/bin/env bash
# Sets up a fresh machine, builds, installs into build/install, and shows the tools at work:
# starts dm-emulator on a free port, fetches one hour of one scan programme with kd-dm, and
# draws the latest volume's velocities into build/main/ppi.png. The emulator is stopped
# however the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
cmake --install build --prefix build/install >/dev/null
echo "Installed into $(pwd)/build/install:"
find build/install/lib -maxdepth 1 -name '*.so*' -printf '  %p\n' | sort
find build/install/bin -maxdepth 1 -type f -printf '  %p\n' | sort

bin=build/install/bin
out=build/main
mkdir -p "$out"
emulator_pid=""
stop_emulator() {
  if [[ -n $emulator_pid ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
}
trap stop_emulator EXIT

"$bin/dm-emulator" --port 0 >"$out/emulator.out" 2>"$out/emulator.log" &
emulator_pid=$!
# The first line of its output is the base URL, written once the port is bound.
until [[ -s $out/emulator.out && $(wc -l <"$out/emulator.out") -ge 1 ]]; do
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    echo "main: dm-emulator did not start:" >&2
    cat "$out/emulator.log" >&2
    exit 1
  fi
  sleep 0.1
done
url=$(head -n 1 "$out/emulator.out")
echo
echo "dm-emulator serves its synthetic radar world at $url"

site=Harrowfield
scan=PPI_0.5
start=2024-06-01T12:00:00Z
end=2024-06-01T13:00:00Z
echo "+ kd-dm fetch $url $site $scan $start $end --png $out/ppi.png"
"$bin/kd-dm" fetch "$url" "$site" "$scan" "$start" "$end" --png "$out/ppi.png"
