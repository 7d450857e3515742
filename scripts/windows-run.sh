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
persist_seconds=300
# Touched at each start: a server seen this recently is still up.
recent="$WINEPREFIX.recent"

create_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/.korvel-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1
    # A new prefix reports Windows 7; the program targets Windows 10.
    winecfg -v win10 </dev/null >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.korvel-ready"
  fi
}

# Starts the server, and Wine's own background programs with it, on streams of
# their own: started by the first program of a run they would keep that
# program's output pipe open, and a test runner reading it would wait for them.
start_server() {
  wineserver -p"$persist_seconds" </dev/null >/dev/null 2>&1 || true
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  touch "$recent"
}

prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One at a time; the others wait and then find all ready.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  create_prefix
  if [ "${1:-}" = always ] || [ -z "$(find "$recent" -newermt "-$((persist_seconds - 60)) seconds" 2>/dev/null)" ]; then
    start_server
  fi
  flock -u 9
  exec 9>&-
}

case "${1:-}" in
  --prepare) prepare always; exit 0 ;;
  --stop) wineserver -k >/dev/null 2>&1 || true; rm -f "$recent"; exit 0 ;;
  "") echo "usage: $0 PROGRAM.exe [ARGS...] | --prepare | --stop" >&2; exit 2 ;;
esac

prepare
touch "$recent"
exec wine "$@"
