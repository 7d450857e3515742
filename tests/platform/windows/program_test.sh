#!/usr/bin/env bash
# The Windows program under Wine, on the Wine server's Xvfb display: it shows one
# window titled "Korvel" whose 1280x900 client area sits where the centring
# rule (the frame centred in the work area) puts it, and, with no web engine to host, ends with status 101 and the
# start-up error sentence.
#
#   program_test.sh KORVEL_EXE WINDOW_WATCH
#
# The window lives for a moment only, so the watcher reads its title and
# geometry as it is mapped, on the Wine server's own display.
set -euo pipefail
exe="$1"
watch="$2"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../../scripts/windows-run.sh"

"$run" --prepare
DISPLAY="$("$run" --display)"
export DISPLAY
screen_w=1920 screen_h=1080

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
# The frame is centred in the work area (here the whole screen: the display
# marks no panels), so the client area is off the centre by half the
# difference of the frame's opposite edges: none sideways, a few pixels down
# (the caption is above it).
dx=$((x - (screen_w - 1280) / 2)) dy=$((y - (screen_h - 900) / 2))
[ "$dx" -ge 0 ] && [ "$dx" -le 1 ] && [ "$dy" -gt 0 ] && [ "$dy" -le 24 ] ||
  fail "client area at $x,$y: off the centring rule by $dx,$dy"
grep -qx 'exit 101' <<<"$out" || fail "exit status is not 101"
grep -q '^error while running korvel application: .*install it from https://go.microsoft.com/fwlink/p/?LinkId=2124703' <<<"$stderr" ||
  fail "no start-up error sentence telling the user to install the WebView2 Runtime"
echo "passed"
