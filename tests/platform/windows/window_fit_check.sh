#!/usr/bin/env bash
# The product's window on the display Wine draws on: for each case, starts
# Wine (scripts/windows-run.sh, in a prefix of its own) on an Xvfb display of
# the case's size with a desktop panel marked on it (its work area) and the
# case's system DPI, runs the Windows test program's
# Win32Window.TheProductWindowOnTheDisplayStaysInsideTheWorkArea, which opens
# the 1280 by 900 window as the program does and holds it, and reads the X
# window Wine draws for it with xwininfo: it must lie inside the work area.
#
#   tests/platform/windows/window_fit_check.sh build/windows/bin/korvel_windows_tests.exe
set -euo pipefail

program="${1:?usage: $0 korvel_windows_tests.exe}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
run="$root/scripts/windows-run.sh"
for tool in xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "window_fit_check.sh: $tool is not installed" >&2; exit 2; }
done
# A server of its own: the screen and the DPI are the server's for its life.
export KORVEL_WINEPREFIX="${KORVEL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-prefix}-screens"
trap '"$run" --stop' EXIT

status=0
# SCREEN WORKAREA(x,y,w,h) DPI
check() {
  local screen="$1" work="$2" dpi="$3"
  export KORVEL_WINE_SCREEN="$screen" KORVEL_WINE_WORKAREA="$work"
  "$run" --stop
  # The system DPI, where Wine reads it; a new server reads it at its start.
  "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$run" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$run" --stop

  local done_file log id="" test_pid
  done_file="$(mktemp -u)"
  log="$(mktemp)"
  KORVEL_WINDOW_FIT_FROM_X="Z:$done_file" "$run" "$program" \
    --gtest_filter=Win32Window.TheProductWindowOnTheDisplayStaysInsideTheWorkArea >"$log" 2>&1 &
  test_pid=$!
  for _ in $(seq 300); do
    if DISPLAY="$("$run" --display 2>/dev/null)" && [ -n "$DISPLAY" ]; then
      export DISPLAY
      id="$(xdotool search --onlyvisible --name '^Korvel fit$' 2>/dev/null | head -n 1 || true)"
      [ -n "$id" ] && break
    fi
    kill -0 "$test_pid" 2>/dev/null || break
    sleep 0.1
  done
  local x=0 y=0 w=0 h=0
  if [ -n "$id" ]; then
    sleep 0.5  # placed once shown
    local info
    info="$(xwininfo -id "$id")"
    x="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
    y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
    w="$(sed -n 's/.*Width: *//p' <<<"$info")"
    h="$(sed -n 's/.*Height: *//p' <<<"$info")"
  fi
  touch "$done_file"
  local ok=1
  wait "$test_pid" || ok=0
  grep -q '\[  PASSED  \] 1 test' "$log" || ok=0
  IFS=, read -r wx wy ww wh <<<"$work"
  if [ -z "$id" ]; then
    echo "window_fit_check.sh: $screen at $dpi DPI: no window titled \"Korvel fit\"" >&2
    ok=0
  elif [ "$x" -lt "$wx" ] || [ "$y" -lt "$wy" ] || [ $((x + w)) -gt $((wx + ww)) ] || [ $((y + h)) -gt $((wy + wh)) ]; then
    echo "window_fit_check.sh: $screen at $dpi DPI: the X window ${w}x${h}+${x}+${y} leaves the work area ${ww}x${wh}+${wx}+${wy}" >&2
    ok=0
  fi
  grep '^FIT' "$log" || true
  if [ "$ok" -ne 1 ]; then
    cat "$log" >&2
    status=1
  else
    echo "window_fit_check.sh: $screen at $dpi DPI: the X window ${w}x${h}+${x}+${y} is inside the work area ${ww}x${wh}+${wx}+${wy}"
  fi
  rm -f "$log" "$done_file"
}

# 150 % on 1920 by 1080 with a 48-pixel panel below; 100 % on 1366 by 768 with a 40-pixel one.
check 1920x1080x24 0,0,1920,1032 144
check 1366x768x24 0,0,1366,728 96
[ "$status" -eq 0 ] && echo "window_fit_check.sh: the window fits each work area"
exit "$status"
