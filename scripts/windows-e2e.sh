#!/usr/bin/env bash
# The Windows build's end-to-end program under Wine, started as the Linux
# korvel-e2e is, so that a harness that runs `korvel-e2e URL [REPORT_URL]`
# can run this script instead:
#
#   scripts/windows-e2e.sh START_URL [REPORT_URL]
#
#  - the arguments are the program's;
#  - HOME and TMPDIR (Linux folders) are the Windows program's profile and
#    temporary folder, as Wine's drive Z: names them (Z: is the machine's /),
#    so that the files the program writes are where the Linux side looks;
#  - the program's window is on the display of the Wine server
#    (scripts/windows-run.sh), which keeps the display it started with for
#    every program of its session; DISPLAY is passed on to it as given;
#  - its pages are played by headless Chromium (tests/platform/windows/chromium_page_host.mjs),
#    one browser for the run;
#  - SIGTERM ends the program as a request to end (the program then shuts
#    down as when its last window closes) and the browser with it;
#  - the exit status and the output are the program's.
#
# Wine keeps its server's socket in a folder under TMPDIR, so Wine itself runs
# with the temporary folder the runner's server was started with,
# $KORVEL_WINE_TMPDIR (the harness gives its own; empty: none, so /tmp), not
# the test's: with the test's, each run would start a Wine server of its own
# beside the prefix's, and the program would share no sharing modes, locks or
# window station with the other Windows programs of the test.
#
# KORVEL_WINDOWS_BUILD names the Windows build folder (default build/windows
# of this tree). The Wine prefix is windows-run.sh's; since HOME is the test's
# here, KORVEL_WINEPREFIX should name it (the harness sets it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVEL_WINDOWS_BUILD:-$root/build/windows}"
program="$build/tests/platform/windows/korvel-e2e.exe"
[ -f "$program" ] || { echo "windows-e2e.sh: no $program (build the windows preset)" >&2; exit 2; }

# A Linux path as Wine's drive Z: names it.
windows_path() { local p="${1%/}"; printf 'Z:%s' "${p//\//\\}"; }

[ -n "${HOME:-}" ] && export KORVEL_E2E_PROFILE="$(windows_path "$(realpath "$HOME")")"
export KORVEL_E2E_TEMP="$(windows_path "$(realpath "${TMPDIR:-/tmp}")")\\"
export KORVEL_E2E_STOP_ON_INPUT_END=1
if [ -n "${KORVEL_WINE_TMPDIR:-}" ]; then export TMPDIR="$KORVEL_WINE_TMPDIR"; else unset TMPDIR; fi
exec node "$root/tests/platform/windows/chromium_page_host.mjs" "$root/scripts/windows-run.sh" "$program" "$@"
