#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo against the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec "${BUILD_DIR:-build}/demo/ZolvoImagingDemo" "$@"
