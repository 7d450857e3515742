#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Korvel shell. With no display
# it runs the shell on a virtual one, waits for the window and its page, saves
# a screenshot, says where it went, and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target korvel

if [ -n "${DISPLAY:-}" ]; then
  exec build/dev/korvel
fi

screenshot="build/korvel-screenshot.png"
display_number=99
while [ -e "/tmp/.X11-unix/X${display_number}" ]; do display_number=$((display_number + 1)); done
export DISPLAY=":${display_number}"
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb_pid=$!
korvel_pid=""
cleanup() {
  [ -n "$korvel_pid" ] && kill "$korvel_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display_number}" ] && break; sleep 0.1; done

build/dev/korvel &
korvel_pid=$!
# The window appears, then its page (the login page, or the engine's own page
# when the service cannot be reached) gets a few seconds to load and paint.
timeout 30 xdotool search --sync --onlyvisible --name '^Korvel$' >/dev/null
sleep 5
if ! kill -0 "$korvel_pid" 2>/dev/null; then
  echo "start: the shell ended early" >&2
  exit 1
fi
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$screenshot"
echo "start: the Korvel window ran on a virtual display; screenshot: $screenshot"
