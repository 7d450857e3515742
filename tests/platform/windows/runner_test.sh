#!/usr/bin/env bash
# The Wine runner (scripts/windows-run.sh) between programs:
# - a server that ends between two programs (its idle time up, or ended from
#   outside) while the host is slow to notice: the next programs still run, and
#   while any server of the prefix runs its display is there and alive;
# - the display goes once the last server has;
# - each checkout has a prefix (so a server and a display) of its own, and
#   the prefix's user folders are its own too; a prefix whose checkout is gone
#   is removed when a new one beside it is prepared, unless it is in use;
# - a program that cannot be started says which step failed, on which file;
# - a program Wine ends abnormally is reported with its status, which passes
#   through, and with Wine's errors, which otherwise stay out of its output.
# It ends the checkout's server, so it runs alone; the server is up again
# when it is done.
#
#   runner_test.sh korvel_windows_tests.exe
set -euo pipefail
program="${1:?usage: $0 korvel_windows_tests.exe}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
run="$root/scripts/windows-run.sh"
prefix="$("$run" --prefix)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Wine's server is found under TMPDIR; the runner runs Wine without one.
unset TMPDIR

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A loaded host: whatever waits for the server's end (wineserver -w) is
# scheduled a second late.
real_wineserver="$(command -v wineserver)"
mkdir "$work/slow"
cat >"$work/slow/wineserver" <<EOF
#!/bin/sh
if [ "\$*" = "-w" ]; then "$real_wineserver" -w; status=\$?; sleep 1; exit \$status; fi
exec "$real_wineserver" "\$@"
EOF
chmod +x "$work/slow/wineserver"
plain_path="$PATH"
export PATH="$work/slow:$PATH"

window_program() {
  local status=0
  "$run" "$program" --gtest_filter=Win32Window.ClientSizeCentringAndWhatTheViewIsTold >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '\[  PASSED  \] 1 test' "$work/out"; then
    cat "$work/out" >&2
    fail "$1: the window program ended with $status"
  fi
}
server_running() { WINEPREFIX="$prefix" wineserver -k0 >/dev/null 2>&1; }
# "alive" when the display file names a running Xvfb, else what is wrong.
display_state() {
  local line="" name=""
  [ -f "$prefix.display" ] || { echo "no display file"; return; }
  read -r line <"$prefix.display"
  read -r name 2>/dev/null <"/proc/${line#* }/comm" || true
  if [ "$name" = Xvfb ]; then echo alive; else echo "display $line is gone"; fi
}
end_server() { WINEPREFIX="$prefix" wineserver -k; }

"$run" --prepare
for round in 1 2 3; do
  end_server
  window_program "round $round, right after the server ended"
  # The late waiters have acted by now; the program's server may still run.
  sleep 1.5
  if server_running && [ "$(display_state)" != alive ]; then
    fail "round $round: a server runs but its display does not: $(display_state)"
  fi
  window_program "round $round, a moment later"
done

# Wine's heap is where it was at the last start, not at a random distance from
# its loader, which once in a few thousand starts met the page Wine needs.
probe="$(dirname "$program")/korvel_child_probe.exe"
descendants() { local p; for p in $(ps -o pid= --ppid "$1"); do echo "$p"; descendants "$p"; done; }
heap_of_a_run() {
  "$run" "$probe" sleep:4000 >/dev/null 2>&1 &
  local runner=$! heap="" pid
  for _ in $(seq 100); do
    for pid in $(descendants "$runner"); do
      grep -q korvel_child_probe "/proc/$pid/maps" 2>/dev/null || continue
      heap="$(grep -m1 '\[heap\]' "/proc/$pid/maps" | cut -d- -f1)"
    done
    [ -n "$heap" ] && break
    sleep 0.1
  done
  wait "$runner" || true
  echo "${heap:-none}"
}
heaps="$(heap_of_a_run) $(heap_of_a_run) $(heap_of_a_run)"
[ "$(tr ' ' '\n' <<<"$heaps" | sort -u | wc -l)" -eq 1 ] && [[ "$heaps" != *none* ]] ||
  fail "Wine's heap moves from start to start: $heaps"

# A program started with a temporary folder of its own meets the prefix's one
# server, not a second one that the display's keeper would not know of.
mkdir "$work/own-tmp"
TMPDIR="$work/own-tmp" window_program "with a temporary folder of its own"
server_running || fail "no server of the prefix runs after a program with its own temporary folder"
[ -z "$(ls -A "$work/own-tmp")" ] || fail "Wine kept a server in the program's temporary folder: $(ls -A "$work/own-tmp")"

# The last server gone, its display follows.
end_server
for _ in $(seq 50); do
  [ "$(display_state)" = "no display file" ] && break
  sleep 0.1
done
if [ "$(display_state)" != "no display file" ]; then
  # What holds it: the server asked now, the keepers and servers, and whether it goes later.
  asked=0
  WINEPREFIX="$prefix" wineserver -k0 >/dev/null 2>&1 || asked=$?
  held="$(ps -eo pid,ppid,etime,args | grep -E "[k]eep-display|[w]ineserver|[X]vfb" || true)"
  later="still there 30 s later"
  for second in $(seq 30); do
    [ "$(display_state)" = "no display file" ] && { later="gone $second s later"; break; }
    sleep 1
  done
  fail "no server runs, yet the display stays: $(display_state) (display file: $(cat "$prefix.display" 2>/dev/null); wineserver -k0 said $asked; $later); processes:
$held"
fi

# Another checkout's runner keeps to a prefix of its own.
mkdir -p "$work/other/scripts"
cp "$run" "$work/other/scripts/"
other="$(env -u KORVEL_WINEPREFIX "$work/other/scripts/windows-run.sh" --prefix)"
mine="$(env -u KORVEL_WINEPREFIX "$run" --prefix)"
[ "$other" != "$mine" ] || fail "two checkouts share the Wine prefix $mine"

# The user's folders are the prefix's own, not links into the host's home,
# which every prefix on the machine would share.
for folder in "$prefix"/drive_c/users/*/*; do
  [ ! -L "$folder" ] || fail "$folder is a link to $(readlink "$folder")"
done

# Steps that fail name themselves and their file, and the runner says so with 125.
check_cannot_start() { # DESCRIPTION EXPECTED_TEXT ENV... (the runner started with ENV)
  local description="$1" expected="$2" status=0
  shift 2
  env "$@" "$run" "$program" --gtest_list_tests >/dev/null 2>"$work/err" || status=$?
  if [ "$status" -ne 125 ] || ! grep -qF "windows-run.sh: $expected" "$work/err"; then
    fail "$description: status $status, said: $(cat "$work/err")"
  fi
}
touch "$work/file"
check_cannot_start "a prefix under a file" "cannot make the folder of the Wine prefix $work/file/p" \
  KORVEL_WINEPREFIX="$work/file/p"
mkdir -p "$work/ready/p" "$work/no-xvfb"
touch "$work/ready/p/.korvel-ready"
printf '#!/bin/sh\necho "no screens" >&2\nexit 1\n' >"$work/no-xvfb/Xvfb"
chmod +x "$work/no-xvfb/Xvfb"
check_cannot_start "no X server" "Xvfb did not start a display (see $work/ready/p.log)" \
  KORVEL_WINEPREFIX="$work/ready/p" PATH="$work/no-xvfb:$PATH"
grep -q "no screens" "$work/ready/p.log" || fail "what Xvfb said is not in its log"

# Prefixes of checkouts that are gone go when a new prefix beside them is
# prepared; those of checkouts still there, and one whose lock is held, stay.
cache="$work/cache"
for name in gone kept held; do
  mkdir -p "$cache/wine-prefix-$name/drive_c"
  echo "Wine's own log" >"$cache/wine-prefix-$name.log"
done
echo "$work/gone-checkout" >"$cache/wine-prefix-gone.checkout"
echo "$root" >"$cache/wine-prefix-kept.checkout"
echo "$work/gone-too" >"$cache/wine-prefix-held.checkout"
mkdir -p "$cache/not-ours" "$cache/wine-prefix-new"
touch "$cache/wine-prefix-new/.korvel-ready"
flock "$cache/wine-prefix-held.lock" sleep 30 &
holder=$!
for _ in $(seq 50); do flock -n "$cache/wine-prefix-held.lock" true || break; sleep 0.1; done
# The new prefix's set-up then stops at its display: enough to have looked.
KORVEL_WINEPREFIX="$cache/wine-prefix-new" PATH="$work/no-xvfb:$PATH" "$run" --prepare 2>/dev/null || true
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
[ "$(cat "$cache/wine-prefix-new.checkout" 2>/dev/null)" = "$root" ] || fail "the new prefix names no checkout"
[ ! -e "$cache/wine-prefix-gone" ] && [ ! -e "$cache/wine-prefix-gone.log" ] && [ ! -e "$cache/wine-prefix-gone.checkout" ] ||
  fail "the prefix of a checkout that is gone stays: $(ls "$cache")"
[ -d "$cache/wine-prefix-kept/drive_c" ] && [ -f "$cache/wine-prefix-kept.checkout" ] ||
  fail "the prefix of a checkout that is there was removed"
[ -d "$cache/wine-prefix-held/drive_c" ] || fail "a prefix whose lock was held was removed"
[ -d "$cache/not-ours" ] || fail "a folder without a checkout record was removed"

# Wine ending the program before its first line, and Wine's errors on a run
# that goes well: the status passes through; the errors are told only with
# the abnormal end. (The real wine still runs the runner's own first program.)
real_wine="$(command -v wine)"
mkdir "$work/dying-wine"
cat >"$work/dying-wine/wine" <<EOF
#!/bin/sh
[ "\$1" = cmd.exe ] && exec "$real_wine" "\$@"
echo "0024:err:module:import_dll Library missing.dll not found" >&2
echo "the program's own line" >&2
exit "\$FAKE_WINE_STATUS"
EOF
chmod +x "$work/dying-wine/wine"
for wine_status in 53 0; do
  status=0
  FAKE_WINE_STATUS=$wine_status PATH="$work/dying-wine:$PATH" "$run" "$program" >/dev/null 2>"$work/err" || status=$?
  [ "$status" -eq "$wine_status" ] || fail "Wine ended with $wine_status, the runner with $status"
  grep -qx "the program's own line" "$work/err" || fail "with $wine_status: the program's own line is lost: $(cat "$work/err")"
  if [ "$wine_status" -ne 0 ]; then
    grep -q "^windows-run.sh: $program ended with status 53 after [0-9.]* s; the Wine server of $prefix: running; its display: alive$" "$work/err" &&
      grep -qx "    0024:err:module:import_dll Library missing.dll not found" "$work/err" ||
      fail "an abnormal end is not told with the state and Wine's errors: $(cat "$work/err")"
  elif grep -q "err:\|windows-run.sh" "$work/err"; then
    fail "a run that went well shows Wine's errors: $(cat "$work/err")"
  fi
done

# The server and display left running outlive this test and its slow host.
PATH="$plain_path" "$run" --prepare
[ "$failures" -eq 0 ] || { echo "runner_test.sh: $failures failed" >&2; exit 1; }
echo "runner_test.sh: passed"
