#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/first-run.sh [--test-setup] [WORK_DIR]: times the first run of scripts/main.sh on a
# fresh machine: makes a pristine Debian 12 root in WORK_DIR (default build-first-run/),
# copies the committed tree (git archive HEAD) into it and runs scripts/main.sh there in a
# chroot, apt-get fetching from the Debian mirror this machine uses. With --test-setup it times
# the set-up of scripts/test.sh instead, its dependency installation
# (scripts/install-deps.sh --package), in a root of its own. Needs root. It prints the
# command's wall-clock and processor time (the root's making not counted) and the machine's
# load, without which a wall-clock time on a shared machine says little.
set -euo pipefail
cd "$(dirname "$0")/.."
command=(scripts/main.sh)
what="scripts/main.sh"
if [[ ${1:-} == --test-setup ]]; then
  command=(scripts/install-deps.sh --package)
  what="scripts/test.sh's set-up (scripts/install-deps.sh --package)"
  shift
fi
work=$(realpath -m "${1:-build-first-run}")
if [[ $(id -u) -ne 0 ]]; then
  echo "first-run: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi

source scripts/pristine-root.sh
make_pristine_root "$work"
mkdir -p "$root/src"
git archive HEAD | tar -x -C "$root/src"

echo "first-run: $what in the pristine root, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  /bin/bash -c 'cd /src && TIMEFORMAT="%R %U %S" && { time "$@" >/src/run.log 2>&1; } 2>/src/time' \
  first-run "${command[@]}" ||
  { tail -n 30 "$root/src/run.log" >&2; echo "first-run: $what failed; log in $root/src/run.log" >&2; exit 1; }
read -r real user sys <"$root/src/time"
minutes() { awk -v s="$1" 'BEGIN { printf "%d min %02d s", s / 60, s % 60 }'; }
echo "first-run: $what took $(minutes "$real"), processor time" \
  "$(minutes "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')")"
echo "first-run: load now $(cut -d' ' -f1-3 /proc/loadavg); the log is $root/src/run.log"
