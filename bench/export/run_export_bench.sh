#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The export of 20 volumes (Harrowfield PPI_0.5, 360 rays x 1000 bins) to ODIM_H5 and to
# CfRadial against writing the same 16-bit samples raw to disk, every write flushed, in ROUNDS
# alternating rounds (default 11): the median of each, its ratio to the raw write, and the
# files' sizes against the DM's LZ4 replies. The files go to a scratch directory in DIR (default
# the build directory, on the disk the project lives on) and are removed afterwards.
#   bench/export/run_export_bench.sh [BUILD_DIR] [DIR]
set -euo pipefail
build=${1:-build}
bench="$build/bench/export/export_bench"
if [[ ! -x $bench ]]; then
  echo "run_export_bench: $bench is not built" >&2
  exit 1
fi
work=$(mktemp -d "${2:-$build}/export-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bench" "$work" "${ROUNDS:-11}"
