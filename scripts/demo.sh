#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo against the simulated PCIe board, under
# an X server of its own when there is no display. The board sends images whose triggers are
# forced or come too fast (every third image too fast, the others forced where they can be).
# After DEMO_SECONDS (default 15) a key is pressed for the user; Ctrl-C ends it the same way.
# ZOLVO_WDAPI_* variables already set are kept, e.g. ZOLVO_WDAPI_BOARD=0 for no board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}

export ZOLVO_WDAPI_IMAGE_WIDTH=${ZOLVO_WDAPI_IMAGE_WIDTH-4096}
export ZOLVO_WDAPI_FORCE_TRIGGER_EVERY=${ZOLVO_WDAPI_FORCE_TRIGGER_EVERY-1}
export ZOLVO_WDAPI_TOO_FAST_EVERY=${ZOLVO_WDAPI_TOO_FAST_EVERY-3}

demo=("$build_dir/demo/ZolvoImagingDemo")
if [ -z "${DISPLAY:-}" ]; then
  demo=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "${demo[@]}")
fi

# The demo's input is a pipe held open here: it runs until a byte arrives, or until this
# script goes away.
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/keys"
exec 3<>"$fifo_dir/keys"
"${demo[@]}" <"$fifo_dir/keys" &
pid=$!

stop=0
trap 'stop=1' INT TERM
deadline=$((SECONDS + ${DEMO_SECONDS:-15}))
while ((!stop && SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do
  sleep 0.2 || true
done
printf k >&3 2>/dev/null || true

while :; do
  wait "$pid" && status=0 || status=$?
  kill -0 "$pid" 2>/dev/null || break
done
exit "$status"
