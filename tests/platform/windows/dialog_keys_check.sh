#!/usr/bin/env bash
# Dialogs closed by keys typed on the display, as a user types them: runs the
# Windows test program's Win32Dialogs.EscapeTypedOnTheDisplay under Wine,
# which opens a file dialog and then a task dialog (Yes and No, no Cancel),
# and types Escape into each with xdotool on the X display of the Wine
# server (scripts/windows-run.sh --display). The test checks the answers:
# nothing for the file dialog, no button (0) for the task dialog.
#
#   tests/platform/windows/dialog_keys_check.sh build/windows/bin/korvel_windows_tests.exe
set -euo pipefail

program="${1:?usage: $0 korvel_windows_tests.exe}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
run="$root/scripts/windows-run.sh"
command -v xdotool >/dev/null || { echo "dialog_keys_check.sh: xdotool is not installed" >&2; exit 2; }

"$run" --prepare
DISPLAY="$("$run" --display)"
export DISPLAY

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
KORVEL_DIALOG_KEYS_FROM_X=1 "$run" "$program" --gtest_filter=Win32Dialogs.EscapeTypedOnTheDisplay >"$log" 2>&1 &
test_pid=$!

# Finds the visible window with this exact title (waiting up to 30 s),
# gives it the keyboard focus and types the key.
type_into() {
  local title="$1" key="$2" id=""
  for _ in $(seq 300); do
    id="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)"
    [ -n "$id" ] && break
    kill -0 "$test_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "dialog_keys_check.sh: no window titled \"$title\"" >&2
    return 1
  fi
  # The dialog settles its focus once shown.
  sleep 0.5
  timeout 10 xdotool windowfocus --sync "$id"
  xdotool key --clearmodifiers "$key"
}

status=0
type_into "Korvel keys: open" Escape || status=1
type_into "Korvel keys: ask" Escape || status=1
if [ "$status" -ne 0 ]; then kill "$test_pid" 2>/dev/null || true; fi
wait "$test_pid" || status=1
if [ "$status" -ne 0 ] || ! grep -q '\[  PASSED  \] 1 test' "$log"; then
  cat "$log" >&2
  echo "dialog_keys_check.sh: FAILED" >&2
  exit 1
fi
echo "dialog_keys_check.sh: both dialogs closed by Escape typed with xdotool"
