#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/package-check.sh [BUILD_DIR]: builds the Debian packages (scripts/package.sh, lintian
# included), makes a pristine Debian 12 root with debootstrap from the Debian mirror this
# machine's apt uses, installs the packages there with apt-get as a user would, and inside it
# builds the consumer projects with CMake and with pkg-config (tests/consumer/consume.sh) and
# runs them against dm-emulator, runs kd-dm --version and a fetch, and fetches from Python.
# Needs root (debootstrap, chroot, mounts) and takes minutes; CI runs scripts/package.sh only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
started=$SECONDS
step() { printf 'package-check: [%4ds] %s\n' $((SECONDS - started)) "$*"; }

if [[ $(id -u) -ne 0 ]]; then
  echo "package-check: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi

step "building the packages and running lintian"
scripts/package.sh "$build"

step "a pristine Debian 12 root"
source scripts/pristine-root.sh
make_pristine_root "$(realpath "$build")/package-check"

mkdir -p "$root/tmp/debs" "$root/tmp/consumer"
cp "$build"/packages/*.deb "$root/tmp/debs/"
cp -r tests/consumer/consume.sh tests/consumer/project tests/consumer/export_project \
  "$root/tmp/consumer/"
version=$(dpkg-deb -f "$(ls "$build"/packages/libkd-dm-client_*.deb)" Version)
version=${version%-*}

cat >"$root/tmp/inside.sh" <<'INSIDE'
#!/bin/bash
# Runs in the pristine root: $1 is the version the programs must report, $2 the multiarch
# folder the libraries lie in.
set -euo pipefail
version=$1 multiarch=$2
started=$SECONDS
step() { printf 'package-check: inside [%4ds] %s\n' $((SECONDS - started)) "$*"; }
export DEBIAN_FRONTEND=noninteractive

step "apt-get install ./*.deb"
apt-get update -qq
(cd /tmp/debs && apt-get install -y -qq --no-install-recommends ./*.deb >/tmp/apt.log) ||
  { tail -n 30 /tmp/apt.log >&2; exit 1; }
dpkg-query -W -f='  ${Package} ${Version}\n' libacqmsg7 libkd-dm-client libkd-dm-export1 \
  libkd-dm-client-dev kd-dm-tools kd-dm-demos python3-kd-dm

step "what the packages put where"
test -e /usr/share/man/man1/kd-dm.1.gz
test -e /usr/share/bash-completion/completions/kd-dm
test -x /usr/lib/kd-dm-demos/demo_hello
for library in libacqmsg.so.7 libkd_dm_client.so libkd_dm_export.so.1; do
  test -e "/usr/lib/$multiarch/$library"
done
test -e "/usr/lib/$multiarch/kd-dm/kd-dm-ppi.so"
test -e "/usr/lib/$multiarch/kd-dm/kd-dm-files.so"
if compgen -G "/usr/bin/demo_*" >/dev/null; then
  echo "demonstration services in /usr/bin" >&2
  exit 1
fi
test "$(kd-dm --version)" = "kd-dm $version"
test "$(dm-emulator --version)" = "dm-emulator $version"

step "the consumer's own tools: cmake g++ make pkg-config"
apt-get install -y -qq --no-install-recommends cmake g++ make pkg-config >/tmp/apt-tools.log ||
  { tail -n 30 /tmp/apt-tools.log >&2; exit 1; }

dm-emulator --port 0 >/tmp/emulator.out 2>/tmp/emulator.log &
emulator=$!
trap 'kill $emulator 2>/dev/null || true; wait $emulator 2>/dev/null || true' EXIT
until [[ -s /tmp/emulator.out ]]; do
  kill -0 "$emulator" 2>/dev/null || { cat /tmp/emulator.log >&2; exit 1; }
  sleep 0.1
done
url=$(head -n 1 /tmp/emulator.out)
case $url in
  http://127.0.0.1:*) ;;
  *) echo "dm-emulator listens on $url, not on 127.0.0.1" >&2; exit 1 ;;
esac

step "consumers (CMake and pkg-config, client and export library) and kd-dm fetch against $url"
/tmp/consumer/consume.sh /tmp/work "$url" g++ "" 1 1
kd-dm fetch "$url" Harrowfield PPI_0.5 2024-06-01T12:00:00Z 2024-06-01T12:10:00Z

step "python3: import kd_dm and fetch"
python3 - "$url" <<'PY'
import sys

import kd_dm

session = kd_dm.Session(sys.argv[1])
volumes = session.volumes("Harrowfield", "PPI_0.5", "2024-06-01T12:00:00Z", "2024-06-01T12:10:00Z")
sweeps = list(session.fetch(volumes))
assert len(sweeps) == 2, sweeps
assert sweeps[0].VRADH.shape == (360, 1000), sweeps[0].VRADH.shape
print(f"  kd_dm {kd_dm.__file__}: {len(sweeps)} sweeps, mean VRADH "
      f"{float(sweeps[0].VRADH.mean()):.2f} m/s")
PY
step "done"
INSIDE
chmod +x "$root/tmp/inside.sh"

step "in the root"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  /tmp/inside.sh "$version" "$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
step "passed: the packages install, build consumers and run in a pristine Debian 12 root"
