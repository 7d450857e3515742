#!/usr/bin/env bash
# Runs a Windows program of the windows build under Wine, in the project's own
# Wine prefix (set to Windows 10), with one wineserver kept running between
# programs so that a test suite does not pay for a server start and exit per
# test. Used by ctest as the cross-compiling emulator.
#
#   scripts/windows-run.sh PROGRAM.exe [ARGS...]   run a program
#   scripts/windows-run.sh --prepare               create the prefix, start the server
#   scripts/windows-run.sh --stop                  end the server
#   scripts/windows-run.sh --display               the server's X display (after --prepare)
#
# Windows with windows need an X display, and Wine's server keeps the display
# it started with for every program of its session: so the server gets an
# Xvfb display of its own, started with it and ended with it:
# $KORVEL_WINE_SCREEN (WIDTHxHEIGHTxDEPTH, else 1920x1080x24) and, with
# $KORVEL_WINE_WORKAREA (X,Y,WIDTH,HEIGHT), the part of it the desktop's
# panels leave to windows, as a desktop marks it (_NET_WORKAREA). Either holds
# for a server started with it: use a prefix of their own.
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

# "DISPLAY XVFB_PID" of the running server's display; there while the server is.
display_file="$WINEPREFIX.display"

# Starts an Xvfb display that lives as long as the server does.
start_display() {
  if [ -f "$display_file" ] && kill -0 "$(cut -d' ' -f2 "$display_file")" 2>/dev/null; then return; fi
  local number_file
  number_file="$(mktemp)"
  # A marked work area must outlive the client that marks it (by default the
  # server starts afresh, without it, when its last client leaves).
  local keep=()
  [ -n "${KORVEL_WINE_WORKAREA:-}" ] && keep=(-noreset)
  setsid Xvfb -displayfd 3 -screen 0 "${KORVEL_WINE_SCREEN:-1920x1080x24}" "${keep[@]}" -nolisten tcp -ac \
    3>"$number_file" </dev/null >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$number_file" ] && break; sleep 0.1; done
  local number
  number="$(tr -dc 0-9 <"$number_file")"
  rm -f "$number_file"
  [ -n "$number" ] || { echo "windows-run.sh: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; return 1; }
  if [ -n "${KORVEL_WINE_WORKAREA:-}" ]; then
    DISPLAY=":$number" xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA "$KORVEL_WINE_WORKAREA"
    DISPLAY=":$number" xprop -root -format _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0
  fi
  echo ":$number $xvfb" >"$display_file"
}

# Starts the server, and Wine's own background programs with it, on streams of
# their own: started by the first program of a run they would keep that
# program's output pipe open, and a test runner reading it would wait for them.
start_server() {
  # A server without a display of ours (an older run's) would keep its own.
  [ -f "$display_file" ] || wineserver -k >/dev/null 2>&1 || true
  start_display
  DISPLAY="$(cut -d' ' -f1 "$display_file")"
  export DISPLAY
  wineserver -p"$persist_seconds" </dev/null >/dev/null 2>&1 || true
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  # The display ends with the server.
  local xvfb
  xvfb="$(cut -d' ' -f2 "$display_file")"
  setsid bash -c 'wineserver -w; rm -f "$1"; kill "$2"' _ "$display_file" "$xvfb" </dev/null >/dev/null 2>&1 &
  touch "$recent"
}

prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One at a time; the others wait and then find all ready.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  create_prefix
  if [ "${1:-}" = always ] || [ ! -f "$display_file" ] ||
    [ -z "$(find "$recent" -newermt "-$((persist_seconds - 60)) seconds" 2>/dev/null)" ]; then
    start_server
  fi
  flock -u 9
  exec 9>&-
}

stop() {
  wineserver -k >/dev/null 2>&1 || true
  rm -f "$recent"
  if [ -f "$display_file" ]; then
    kill "$(cut -d' ' -f2 "$display_file" 2>/dev/null)" 2>/dev/null || true
    rm -f "$display_file"
  fi
}

case "${1:-}" in
  --prepare) prepare always; exit 0 ;;
  --stop) stop; exit 0 ;;
  --display) cut -d' ' -f1 "$display_file"; exit 0 ;;
  "") echo "usage: $0 PROGRAM.exe [ARGS...] | --prepare | --stop" >&2; exit 2 ;;
esac

prepare
touch "$recent"
DISPLAY="$(cut -d' ' -f1 "$display_file")"
export DISPLAY
exec wine "$@"
