#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes a fresh Debian 12 machine to a state where the project builds and its tests run.
# Idempotent: when every package is present it only checks and returns.
#   scripts/install-deps.sh            build, test and tool dependencies
#   scripts/install-deps.sh --main     only what the libraries, dm-emulator and kd-dm need to build
#                                      (scripts/main.sh)
#   scripts/install-deps.sh --bench    also the load tools the benchmark scripts drive
#   scripts/install-deps.sh --package  also what builds, checks and tries the Debian packages
# The options can be combined.
set -euo pipefail

# The libraries (libacqmsg, libkd_dm_client, libkd_dm_export), dm-emulator and kd-dm.
main_packages=(
  build-essential cmake pkg-config
  libcurlpp-dev libcurl4-openssl-dev
  nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  protobuf-compiler libprotobuf-dev
  liblz4-dev
  libeigen3-dev
  libboost-dev
  libcairo2-dev libfontconfig-dev fonts-dejavu-core
  libhdf5-dev libnetcdf-dev libdeflate-dev
)
# The other parts, the tests with their independent readers, the sanitizer and fuzzer
# builds, and the checkers.
other_packages=(
  binutils git curl ca-certificates
  libboost-system-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-h5py python3-netcdf4 python3-xarray
  clang libclang-rt-14-dev llvm
  valgrind
  groff-base
  clang-format clang-tidy
  python3-dev pybind11-dev python3-pybind11 python3-numpy
  python3-dask python3-distributed python3-pytest
  python3-requests python3-protobuf python3-lz4 python3-pyproj
  chromium chromium-driver python3-selenium
)
main_only=0
extra_packages=()
for option in "$@"; do
  case $option in
    --main) main_only=1 ;;
    --bench) extra_packages+=(wrk nginx-light hyperfine time) ;;
    --package) extra_packages+=(dpkg-dev fakeroot lintian debootstrap debian-archive-keyring) ;;
    *) echo "install-deps: unknown option '$option' (--main, --bench, --package)" >&2; exit 2 ;;
  esac
done
packages=("${main_packages[@]}")
if [[ $main_only -eq 0 ]]; then
  packages+=("${other_packages[@]}")
fi
packages+=("${extra_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}" >&2

# Package scripts must not start system services (nginx would take port 80): the
# benchmark scripts start their own instances with their own configuration.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
cleanup() { if [[ $own_policy -eq 1 ]]; then $sudo rm -f "$policy"; fi; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
