#!/usr/bin/env bash
# Runs a Windows program of the windows build under Wine, in the checkout's own
# Wine prefix (set to Windows 10), with one wineserver kept running between
# programs so that a test suite does not pay for a server start and exit per
# test. Used by ctest as the cross-compiling emulator.
#
#   scripts/windows-run.sh PROGRAM.exe [ARGS...]   run a program
#   scripts/windows-run.sh --prepare               create the prefix, make sure the server runs
#   scripts/windows-run.sh --stop                  end the server and its display
#   scripts/windows-run.sh --display               the server's X display (after --prepare)
#   scripts/windows-run.sh --prefix                the Wine prefix this checkout uses
#
# Windows with windows need an X display, and Wine's server keeps the display
# it started with for every program of its session: so the server gets an
# Xvfb display of its own, which lasts while any server of the prefix runs:
# $KORVEL_WINE_SCREEN (WIDTHxHEIGHTxDEPTH, else 1920x1080x24) and, with
# $KORVEL_WINE_WORKAREA (X,Y,WIDTH,HEIGHT), the part of it the desktop's
# panels leave to windows, as a desktop marks it (_NET_WORKAREA). Either holds
# for a server started with it: use a prefix of their own.
#
# The prefix lives outside the tree: $KORVEL_WINEPREFIX, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-prefix-KEY, KEY naming the
# checkout: one prefix has one server, and two checkouts' test runs on one
# machine sharing it would end each other's programs. Each prefix records its
# checkout; a prefix whose checkout is gone (a removed clone or worktree, as
# every fresh clone of a test run leaves one) is removed when a prefix beside
# it is prepared, unless its server still runs or its lock is held: a prefix
# takes most of a gigabyte.
#
# A program that cannot be started says which step failed and on which file,
# and the runner exits with 125. A program that ends with another status than
# 0 ends the runner with that status (a signal with that signal), after a line
# that says so, with the state of the server and the display then and what Wine
# reported as errors during the run: a program that Wine ended before its first
# line otherwise leaves no trace.
set -euo pipefail

# Wine's loader is a program at a fixed address (0x7d000000), and the system
# starts its heap after it at a random distance (up to 1 GiB on x86-64).
# Without the preloader, which Debian's Wine does not ship, nothing keeps the
# page Wine needs at 0x7ffe0000 free: about one start in a few thousand found
# its heap there and ended at once ("failed to map the shared user data").
# So the runner, and every Wine process it starts, runs with the address
# space laid out as without randomisation, the same at every start.
read -r personality </proc/self/personality || personality=0
if (( (16#$personality & 16#40000) == 0 )); then
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi

checkout="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
checkout_key="$(printf '%s' "$checkout" | sha256sum | cut -c1-12)"
export WINEPREFIX="${KORVEL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-prefix-$checkout_key}"
export WINEARCH=win64
# Wine finds a prefix's server through a folder under TMPDIR: a program
# started with a temporary folder of its own would get a second server on the
# prefix, which shares no locks, sharing modes or windows with the first and
# which no keeper of the display watches. So Wine always runs without one
# (its folder then is under /tmp); the runner keeps the caller's for itself.
runner_tmp="${TMPDIR:-/tmp}"
unset TMPDIR
# Unless asked for more, Wine reports its errors only, and those go to a log of
# the run (see run_program), not into the program's output.
wine_debug_asked="${WINEDEBUG:-}"
export WINEDEBUG="${WINEDEBUG:--all,err+all}"
# No Mono or Gecko installers, no menu entries or file associations on the host.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"

# How long the server stays up once its last program has ended: long enough to
# span the gaps between tests, short enough not to linger after a run.
persist_seconds=300
# Touched at each start: a server last used longer ago than this may be close
# to its end, and is given a program of its own first so that it lives on.
renew_after_seconds=$((persist_seconds - 60))
recent="$WINEPREFIX.recent"
# Taken by every step that starts, judges or ends the server or its display.
lock_file="$WINEPREFIX.lock"
# "DISPLAY XVFB_PID" of the display; there while a server of the prefix runs.
display_file="$WINEPREFIX.display"
# What Wine and Xvfb said while the runner set them up.
log_file="$WINEPREFIX.log"
# The checkout the prefix belongs to.
checkout_file="$WINEPREFIX.checkout"
exit_cannot_start=125

fail() {
  echo "windows-run.sh: $*" >&2
  exit "$exit_cannot_start"
}
# Whether a server of the prefix is running (signal 0 to the holder of its lock).
server_running() { wineserver -k0 </dev/null >/dev/null 2>&1 9>&-; }

# The Xvfb process a display line names, if that process is still an Xvfb.
live_xvfb() {
  local pid="${1#* }" name=""
  [ -n "$pid" ] && read -r name 2>/dev/null <"/proc/$pid/comm" || true
  if [ "$name" = Xvfb ]; then echo "$pid"; fi
}
display_alive() {
  local line=""
  read -r line 2>/dev/null <"$display_file" || true
  [ -n "$(live_xvfb "$line")" ]
}

lock() {
  exec 9>"$lock_file" || fail "cannot open the lock file $lock_file"
  flock 9 || fail "cannot take the lock $lock_file"
}
unlock() {
  flock -u 9
  exec 9>&-
}

create_prefix() {
  if [ ! -f "$WINEPREFIX/.korvel-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init </dev/null >>"$log_file" 2>&1 9>&- ||
      fail "creating the Wine prefix $WINEPREFIX failed (wineboot --init; see $log_file)"
    # A new prefix reports Windows 7; the program targets Windows 10.
    winecfg -v win10 </dev/null >>"$log_file" 2>&1 9>&- ||
      fail "setting the Wine prefix $WINEPREFIX to Windows 10 failed (winecfg -v win10; see $log_file)"
    wineserver -w 9>&-
    # Wine links the user's Desktop, Documents and the like to the host's home
    # folder: programs under test would write there, into a folder every
    # prefix on the machine shares. They become folders of the prefix's own.
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/*; do
      if [ -L "$folder" ]; then
        rm -f "$folder" && mkdir "$folder" || fail "cannot make $folder a folder of the prefix's own"
      fi
    done
    touch "$WINEPREFIX/.korvel-ready"
  fi
}

# Starts an Xvfb display and the keeper that ends it once no server is left.
start_display() {
  local number_file
  number_file="$(mktemp)" || fail "cannot make a temporary file for Xvfb's display number"
  # A marked work area must outlive the client that marks it (by default the
  # server starts afresh, without it, when its last client leaves).
  local keep=()
  [ -n "${KORVEL_WINE_WORKAREA:-}" ] && keep=(-noreset)
  setsid Xvfb -displayfd 3 -screen 0 "${KORVEL_WINE_SCREEN:-1920x1080x24}" "${keep[@]}" -nolisten tcp -ac \
    3>"$number_file" </dev/null >>"$log_file" 2>&1 9>&- &
  local xvfb=$!
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  local number
  number="$(tr -dc 0-9 <"$number_file")"
  rm -f "$number_file"
  if [ -z "$number" ]; then
    kill "$xvfb" 2>/dev/null || true
    fail "Xvfb did not start a display (see $log_file)"
  fi
  if [ -n "${KORVEL_WINE_WORKAREA:-}" ]; then
    DISPLAY=":$number" xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA "$KORVEL_WINE_WORKAREA" ||
      fail "cannot mark the work area on display :$number"
    DISPLAY=":$number" xprop -root -format _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0 ||
      fail "cannot mark the current desktop on display :$number"
  fi
  echo ":$number $xvfb" >"$display_file.new" && mv -f "$display_file.new" "$display_file" ||
    fail "cannot write the display file $display_file"
  setsid "$checkout/scripts/windows-run.sh" --keep-display ":$number $xvfb" </dev/null >/dev/null 2>&1 9>&- &
}

# The keeper of one display: waits until no server of the prefix runs, then,
# under the lock (a program being started holds it until its server runs),
# ends the display unless a server came up meanwhile. Only its own display's
# file is removed: a later display is another keeper's.
keep_display() {
  local mine="$1" xvfb line status
  while :; do
    # Found afresh each time: the keeper outlives the shell that started it.
    hash -r
    wineserver -w </dev/null >/dev/null 2>&1 || true
    lock
    status=0
    wineserver -k0 </dev/null >/dev/null 2>&1 9>&- || status=$?
    # 1: no server; anything else that is not 0 means it could not be asked,
    # and a display that may be in use stays.
    if [ "$status" -eq 1 ]; then
      line=""
      read -r line 2>/dev/null <"$display_file" || true
      [ "$line" != "$mine" ] || rm -f "$display_file"
      xvfb="$(live_xvfb "$mine")"
      [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
      unlock
      return 0
    fi
    unlock
    sleep 0.2
  done
}

# Makes sure the display is up and a server of the prefix runs on it, and that
# the server will not end by itself in the next minute. Under the lock.
start_server() {
  if ! display_alive; then
    # A server whose display is gone keeps it for its desktop: it goes too.
    if server_running; then wineserver -k </dev/null >/dev/null 2>&1 9>&- || true; fi
    start_display
  fi
  DISPLAY="$(cut -d' ' -f1 "$display_file")" || fail "cannot read the display file $display_file"
  export DISPLAY
  if ! server_running; then
    # Exit status 2: another server held the lock an instant (one ending, or a
    # keeper looking), so try again.
    for _ in 1 2 3 4 5; do
      wineserver -p"$persist_seconds" </dev/null >/dev/null 2>>"$log_file" 9>&- || true
      server_running && break
      sleep 0.2
    done
    server_running || fail "the Wine server of $WINEPREFIX did not start (wineserver -p$persist_seconds; see $log_file)"
  elif [ -n "$(find "$recent" -newermt "-$renew_after_seconds seconds" 2>/dev/null)" ]; then
    return 0
  fi
  # Wine's own background programs, started here on streams of their own:
  # started by the first program of a run they would keep that program's
  # output pipe open, and a test runner reading it would wait for them. A
  # server idle for a while has its idle time restarted by this program.
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>>"$log_file" 9>&- ||
    fail "Wine did not run its first program in $WINEPREFIX (wine cmd.exe; see $log_file)"
  touch "$recent"
}

# Removes the prefixes beside this one whose checkout is gone. Only prefixes
# with a checkout record are looked at: nothing else in the folder is ours.
remove_orphaned_prefixes() {
  local record owner prefix status
  for record in "$(dirname "$WINEPREFIX")"/*.checkout; do
    [ -f "$record" ] || continue
    prefix="${record%.checkout}"
    [ "$prefix" != "$WINEPREFIX" ] || continue
    owner=""
    read -r owner 2>/dev/null <"$record" || true
    [ -n "$owner" ] && [ ! -e "$owner/scripts/windows-run.sh" ] || continue
    (
      exec 8>>"$prefix.lock" && flock -n 8 || exit 0
      status=0
      WINEPREFIX="$prefix" wineserver -k0 </dev/null >/dev/null 2>&1 9>&- 8>&- || status=$?
      # 1: no server; a server that runs, or one that cannot be asked, keeps it.
      [ "$status" -eq 1 ] || exit 0
      rm -rf "$prefix" && rm -f "$prefix.recent" "$prefix.display" "$prefix.log" "$record" "$prefix.lock"
    ) || true
  done
}

prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")" || fail "cannot make the folder of the Wine prefix $WINEPREFIX"
  # One at a time; the others wait and then find all ready.
  lock
  if [ ! -f "$checkout_file" ]; then
    printf '%s\n' "$checkout" >"$checkout_file" || fail "cannot write the checkout record $checkout_file"
    remove_orphaned_prefixes
  fi
  create_prefix
  start_server
  touch "$recent"
  unlock
}

stop() {
  lock
  wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
  rm -f "$recent"
  if [ -f "$display_file" ]; then
    local line="" xvfb
    read -r line 2>/dev/null <"$display_file" || true
    xvfb="$(live_xvfb "$line")"
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
  fi
  unlock
}

case "${1:-}" in
  --prepare) prepare; exit 0 ;;
  --stop) stop; exit 0 ;;
  --display) cut -d' ' -f1 "$display_file" || fail "no display: run --prepare first"; exit 0 ;;
  --prefix) echo "$WINEPREFIX"; exit 0 ;;
  --keep-display) keep_display "$2"; exit 0 ;;
  "") echo "usage: $0 PROGRAM.exe [ARGS...] | --prepare | --stop | --display | --prefix" >&2; exit 2 ;;
esac

# Runs the program under Wine as a child, Wine's own error lines ("0024:err:...")
# kept apart in a log, everything else passed through as it comes. A timeout's
# kill reaches Wine too: ctest ends the whole tree of the test's processes.
run_program() {
  local work errors started status=0
  work="$(mktemp -d "$runner_tmp/korvel-wine-run.XXXXXX")" ||
    fail "cannot make a temporary folder for Wine's errors"
  errors="$work/errors"
  : >"$errors"
  started="$(date +%s.%N)"
  if [ -n "$wine_debug_asked" ]; then
    wine "$@" 9>&- || status=$?
  else
    mkfifo "$work/stderr" || fail "cannot make the pipe $work/stderr for the program's errors"
    awk -v errors="$errors" '/^([0-9a-f]+:)?err:/ { print >>errors; fflush(errors); next } { print; fflush() }' \
      <"$work/stderr" >&2 9>&- &
    local filter=$!
    wine "$@" 2>"$work/stderr" 9>&- || status=$?
    # Not waited for long: a process the program left behind may hold its end.
    for _ in $(seq 20); do kill -0 "$filter" 2>/dev/null || break; sleep 0.05; done
  fi
  if [ "$status" -ne 0 ]; then
    local seconds server=running display=alive
    seconds="$(awk -v from="$started" -v to="$(date +%s.%N)" 'BEGIN { printf "%.2f", to - from }')"
    server_running || server="not running"
    display_alive || display="gone"
    {
      printf 'windows-run.sh: %s ended with status %s after %s s; the Wine server of %s: %s; its display: %s\n' \
        "$1" "$status" "$seconds" "$WINEPREFIX" "$server" "$display"
      if [ -s "$errors" ]; then
        echo "windows-run.sh: what Wine reported as errors:"
        sed 's/^/    /' "$errors"
      elif [ -z "$wine_debug_asked" ]; then
        echo "windows-run.sh: Wine reported no error"
      fi
    } >&2
  fi
  rm -rf "$work"
  if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
    trap - "$((status - 128))" 2>/dev/null || true
    kill -s "$((status - 128))" $$ 2>/dev/null || true
  fi
  exit "$status"
}

prepare
run_program "$@"
