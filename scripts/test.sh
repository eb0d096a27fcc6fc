#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that open windows run
# under a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
jobs=$(nproc)
# Sanitized runs: the leak check skips the OpenGL stack's own allocations, and only those.
if [ "${ZOLVO_SANITIZE:-0}" = 1 ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-mesa.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j"$jobs"
