#!/usr/bin/env bash
# Configures and builds into $BUILD_DIR (default build/). ZOLVO_SANITIZE=1 builds with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
sanitize=OFF
[ "${ZOLVO_SANITIZE:-0}" = 1 ] && sanitize=ON
build_type=Release
[ "$sanitize" = ON ] && build_type=RelWithDebInfo
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DZOLVO_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
