#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts dm-emulator and reports the peak memory of one DMRestClientGetVolumes call for 20
# volumes of 360 rays x 1000 bins relative to the 20 tables it returns.
#   bench/client/run_get_volumes_memory.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
"$build/dm_emulator/dm-emulator" --port 0 >"$work/url" 2>/dev/null &
emulator=$!
trap 'kill $emulator 2>/dev/null; wait $emulator 2>/dev/null; rm -rf "$work"' EXIT
until [[ -s $work/url ]]; do sleep 0.1; done
"$build/bench/client/get_volumes_memory" "$(head -n 1 "$work/url")" Harrowfield PPI_0.5 \
  2024-06-01T12:00:00Z 2024-06-01T13:40:00Z
