#!/usr/bin/env bash
# A soak of one live session (not part of CI): the simulated PCIe board streams packets while
# host threads request, display and export images; prints dropped packets, memory growth after
# the first minute and the request latency percentiles, and fails when a packet was dropped,
# a call failed or memory grew.
#
# Usage: scripts/soak.sh [seconds (3600)] [packets per second (1000000)]
# Builds the Release tree in build/ first (at most 4 jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
rate="${2:-1000000}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j4 --target soak >/dev/null
export XDG_DATA_HOME="$PWD/build/test-data-home"
mkdir -p "$XDG_DATA_HOME/Zolvo"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/tests/reliability/soak "$seconds" "$rate"
