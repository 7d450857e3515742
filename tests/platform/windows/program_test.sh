#!/usr/bin/env bash
# The Windows program under Wine on an Xvfb display of its own: it shows one
# window titled "Korvel" whose 1280x900 client area sits where the centring
# rule puts it, and, with no web engine to host, ends with status 101 and the
# start-up error sentence.
#
#   program_test.sh KORVEL_EXE WINDOW_WATCH
#
# The window lives for a moment only, so the watcher reads its title and
# geometry as it is mapped. Wine runs in a prefix of its own here: a server
# bound to this display, not to the display-less one the unit tests share.
set -euo pipefail
exe="$1"
watch="$2"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../../scripts/windows-run.sh"

screen_w=1920 screen_h=1080
for n in $(seq 140 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp -ac >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
export KORVEL_WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-prefix-display"
cleanup() {
  "$run" --stop || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# A server left from an earlier run would still speak to that run's display.
"$run" --stop
"$run" --prepare

stderr_file="$(mktemp)"
out="$("$watch" "$run" "$exe" 2>"$stderr_file")"
stderr="$(cat "$stderr_file")"
rm -f "$stderr_file"
echo "$out"
echo "$stderr"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(grep -c '^mapped ' <<<"$out")" = 1 ] || fail "expected exactly one window"
read -r _ x y w h title < <(grep '^mapped ' <<<"$out")
[ "$title" = "Korvel" ] || fail "title is '$title'"
[ "$w" = 1280 ] && [ "$h" = 900 ] || fail "client area is ${w}x${h}, not 1280x900"
# The outer corner is placed where the client area would be centred, so the
# client area is off the centre by the frame's left and top edges: a few
# pixels, the top one (with the caption) the larger.
dx=$((x - (screen_w - 1280) / 2)) dy=$((y - (screen_h - 900) / 2))
[ "$dx" -gt 0 ] && [ "$dx" -le 16 ] && [ "$dy" -gt "$dx" ] && [ "$dy" -le 48 ] ||
  fail "client area at $x,$y: off the centring rule by $dx,$dy"
grep -qx 'exit 101' <<<"$out" || fail "exit status is not 101"
grep -q '^error while running korvel application: ' <<<"$stderr" || fail "no start-up error sentence"
echo "passed"
