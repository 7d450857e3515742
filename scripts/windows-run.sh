#!/usr/bin/env bash
# Runs a Windows program of the windows build under Wine, in the project's own
# Wine prefix (set to Windows 10), with one wineserver kept running between
# programs so that a test suite does not pay for a server start and exit per
# test. Used by ctest as the cross-compiling emulator.
#
#   scripts/windows-run.sh PROGRAM.exe [ARGS...]   run a program
#   scripts/windows-run.sh --prepare               create the prefix, start the server
#   scripts/windows-run.sh --stop                  end the server
#
# The prefix lives outside the tree: $KORVEL_WINEPREFIX, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-prefix.
set -euo pipefail

export WINEPREFIX="${KORVEL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-prefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, no menu entries or file associations on the host.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"

# How long the server stays up once its last program has ended: long enough to
# span the gaps between tests, short enough not to linger after a run.
persist_seconds=120

prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One creator at a time; the others wait and then find the prefix ready.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.korvel-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    # A new prefix reports Windows 7; the program targets Windows 10.
    winecfg -v win10 >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.korvel-ready"
  fi
  flock -u 9
  # A server that outlives single programs; a second start finds it running.
  wineserver -p"$persist_seconds" </dev/null >/dev/null 2>&1 || true
}

case "${1:-}" in
  --prepare) prepare; exit 0 ;;
  --stop) wineserver -k >/dev/null 2>&1 || true; exit 0 ;;
  "") echo "usage: $0 PROGRAM.exe [ARGS...] | --prepare | --stop" >&2; exit 2 ;;
esac

[ -f "$WINEPREFIX/.korvel-ready" ] || prepare
wineserver -p"$persist_seconds" </dev/null >/dev/null 2>&1 || true
exec wine "$@"
