#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a built shared library's dynamic section and exported symbols.
#   check_shared_library.sh LIB --soname NAME [--needs LIB]... [--exports REGEX]... [--hides REGEX]...
set -euo pipefail
lib=$1; shift
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

dynamic=$(readelf -d "$lib")
exported=$(nm -D --defined-only "$lib" | awk '{print $3}')
while [[ $# -gt 0 ]]; do
  case $1 in
    --soname)
      grep -q "Library soname: \[$2\]" <<<"$dynamic" || fail "SONAME is not $2: $(grep soname <<<"$dynamic")";;
    --needs)
      grep -q "Shared library: \[$2\]" <<<"$dynamic" || fail "$lib does not declare $2";;
    --exports)
      grep -qE "$2" <<<"$exported" || fail "no exported symbol matches $2";;
    --hides)
      if grep -qE "$2" <<<"$exported"; then fail "exported but internal: $(grep -E "$2" <<<"$exported" | head -3)"; fi;;
    *) echo "unknown option $1" >&2; exit 2;;
  esac
  shift 2
done
exit $status
