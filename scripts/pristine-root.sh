# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that try something in a pristine Debian 12 root (package-check.sh,
# first-run.sh); needs root.
#   make_pristine_root WORK_DIR
# makes WORK_DIR/root with debootstrap --variant=minbase from the Debian mirror this machine's
# apt sources name (its downloads cached in WORK_DIR/debootstrap-cache), points the root's apt
# at the same mirrors, and mounts /proc and /dev into it for chroot; they are unmounted when
# the sourcing script exits. Sets `root`.

# The suites' mirrors as this machine's apt sources name them (one-line and deb822 files).
mirror_of() {
  local suite=$1 f sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [[ -f $f ]]; then sources+=("$f"); fi
  done
  awk -v suite="$suite" '
    /^[ \t]*$/ { uri = "" }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uri != "") { print uri; exit } }
    $1 == "deb" { sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, ""); if ($2 == suite) { print $1; exit } }
  ' "${sources[@]}" | head -n 1
}

unmount_pristine_root() {
  local m
  for m in "$root/proc" "$root/dev"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
}

make_pristine_root() {
  local work=$1 me=${0##*/} mirror security
  mirror=$(mirror_of bookworm)
  security=$(mirror_of bookworm-security)
  if [[ -z $mirror ]]; then
    echo "$me: no mirror for bookworm in /etc/apt/sources.list*" >&2
    return 1
  fi
  root=$work/root
  trap unmount_pristine_root EXIT
  # A mount left behind must not let rm reach the machine's /dev or /proc.
  unmount_pristine_root
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "$me: something is still mounted below $root" >&2
    return 1
  fi
  rm -rf "$root"
  mkdir -p "$work/debootstrap-cache"
  echo "$me: debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase --cache-dir="$work/debootstrap-cache" bookworm "$root" \
    "$mirror" >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log" >&2; return 1; }
  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    if [[ -n $security ]]; then echo "deb $security bookworm-security main"; fi
  } >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
}
