#!/usr/bin/env bash
# The Windows setup program under Wine, in a Wine prefix of its own.
#
#   windows_setup_test.sh WINDOWS_BUILD_DIR STANDIN_EXE ENGINE_STANDIN_DLL
#
# The setup is made twice by scripts/package.sh: unsigned (it must say so) and
# signed with a certificate made here and thrown away (korvel.exe, the setup
# and its uninstaller must carry the signature). The signed one then runs the
# table of cases of the WebView2 Runtime step; the bootstrapper is always a
# stand-in (tests/packaging/bootstrapper_standin.cpp), named on the command
# line or served from 127.0.0.1 where the download would come from. After each
# install: the files, the shortcut and its identity, the AppUserModelId key,
# the uninstall entry, and the installed korvel.exe started (without a web
# engine it ends with status 101 and its start-up sentence; with a registered
# one it reaches the engine: the runtime's client library is a stand-in too,
# tests/platform/windows/engine_standin.cpp, which records its call and fails
# it); then the quiet uninstall string leaves nothing of ours but the user's
# data. A downloaded bootstrapper that passes the check (a setup built with the
# check's stand-ins for Microsoft's roots, tests/packaging/signature_check_test.sh)
# is run per user and per machine. Then a silent reinstall over the same
# version and one while Korvel's process is still ending, the installed
# program against the ways a runtime can be registered or named, a newer
# version left alone, the removal of the user's data on request while the
# engine still holds it, a per-machine install, and the finish page driven
# with keys per user and per machine.
set -euo pipefail
build="$(cd "$1" && pwd)"
standin="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
engine_standin="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
run="$root/scripts/windows-run.sh"

export KORVEL_WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wine-setup-test"
work="$(mktemp -d)"
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  "$run" --stop
  rm -rf "$work"
}
trap cleanup EXIT

failures=0 passes=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
  if "${@:2}"; then passes=$((passes + 1)); else fail "$1"; fi
}
# A host path as Wine names it (drive Z: is the host's /).
winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }

# --- Making the setup: unsigned, then signed -------------------------------------
unsigned_out="$(env -u KORVEL_SIGN_CERT -u KORVEL_SIGN_KEY -u KORVEL_SIGN_PKCS12 \
  "$root/scripts/package.sh" windows "$build" "$work/unsigned")"
echo "$unsigned_out"
check "an unsigned build says it is not signed" grep -q 'NOT signed' <<<"$unsigned_out"
check "the unsigned setup carries no signature" \
  bash -c '! osslsigncode verify -in "$1" >/dev/null 2>&1' _ "$work/unsigned/korvel-setup-3.0.1.exe"

# The throwaway certificate: self-signed, and named as Microsoft's, so that the
# stand-in signed with it below is refused for its untrusted root, not its name.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Microsoft Corporation/O=Microsoft Corporation" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
signed_out="$(KORVEL_SIGN_CERT="$work/cert.pem" KORVEL_SIGN_KEY="$work/key.pem" \
  "$root/scripts/package.sh" windows "$build" "$work/signed")"
echo "$signed_out"
setup="$work/signed/korvel-setup-3.0.1.exe"
# The same setup with the check built with stand-ins for Microsoft's roots
# (tests/packaging/signature_check_test.sh): the only way a test reaches a
# downloaded bootstrapper that passes.
KORVEL_SIGN_CERT="$work/cert.pem" KORVEL_SIGN_KEY="$work/key.pem" \
  KORVEL_PACKAGE_SIGNATURE_CHECK="$build/korvel_signature_check_test_roots.exe" \
  "$root/scripts/package.sh" windows "$build" "$work/test-roots" >/dev/null
test_roots_setup="$work/test-roots/korvel-setup-3.0.1.exe"
chains="$work/chains"
# shellcheck source=tests/packaging/test_chains.sh
. "$here/test_chains.sh"
make_root application "Stand-in for Microsoft Root Certificate Authority 2011"
make_signer under-application application "$microsoft_signer"
export KORVEL_TEST_MICROSOFT_ROOTS="- $(thumbprint application)"
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1 | grep -q '^Signature verification: ok'; }
check "the setup is signed" verify "$setup"
check "korvel.exe is signed" verify "$work/signed/korvel.exe"
check "korvel.exe is stripped, its debug information beside it" \
  bash -c 'x86_64-w64-mingw32-objdump -h "$1" | grep -q gnu_debuglink && ! x86_64-w64-mingw32-objdump -h "$1" | grep -q debug_info &&
           x86_64-w64-mingw32-objdump -h "$2" | grep -q debug_info' _ "$work/signed/korvel.exe" "$work/signed/korvel.exe.debug"

# --- The Wine prefix and what is in it -----------------------------------------
"$run" --prepare
prefix="$KORVEL_WINEPREFIX"
user="$(cd "$prefix/drive_c/users" && ls | grep -vx Public | head -1)"
home="$prefix/drive_c/users/$user"
win_home="C:\\users\\$user"
# Wine links the user's Desktop, Documents and the like to the host's home
# folder, where the shortcuts of this test (and of any other run beside it)
# would meet: the prefix gets folders of its own instead.
for link in "$home"/*; do
  if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
done
user_dir="$home/AppData/Local/Programs/Korvel"
win_user_dir="$win_home\\AppData\\Local\\Programs\\Korvel"
machine_dir="$prefix/drive_c/Program Files/Korvel"
start_menu_user="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
start_menu_machine="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\com.korvel.app'
identity_key='Software\Classes\AppUserModelId\com.korvel.app'
# The WebView2 Runtime's channels (Edge Update's product codes).
stable='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' beta='{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}'
canary='{65C35B14-6C1D-4122-AC46-7148CC9D6497}'

reg() { "$run" reg "$@" 2>/dev/null | tr -d '\r'; }
reg_value() { # reg_value KEY NAME: the value's data, nothing when absent
  reg query "$1" /v "$2" | awk -v n="$2" '$1 == n { sub(/^[ ]*[^ ]+[ ]+[^ ]+[ ]+/, ""); print }'
}
key_exists() { "$run" reg query "$1" >/dev/null 2>&1; }

# The user's data, which uninstalling keeps unless asked.
data_files=("$home/AppData/Local/com.korvel.app/EBWebView/Local State" "$home/AppData/Roaming/com.korvel.app/notes.txt")
make_user_data() { local f; for f in "${data_files[@]}"; do mkdir -p "$(dirname "$f")"; echo data >"$f"; done; }

standin_log="$work/standin.log"
setup_log="$work/setup.log"
export KORVEL_STANDIN_LOG="$(winpath "$standin_log")"
run_setup() { # run_setup ARGS...: the setup's exit status in $status ($setup, or $with_setup when set)
  rm -f "$standin_log" "$setup_log"
  status=0
  "$run" "${with_setup:-$setup}" /S "/LOG=$(winpath "$setup_log")" "$@" >/dev/null 2>&1 || status=$?
  cat "$setup_log" 2>/dev/null | tr -d '\r' | sed 's/^/    setup: /' || true
}

# Installed as it should be: SCOPE user|machine; ENGINE_STEP is what the
# installed program says at the web engine's step (nothing there starts a page).
check_installed() {
  local scope="$1" engine_step="$2" dir hive menu win_dir
  if [ "$scope" = user ]; then dir="$user_dir" hive=HKCU menu="$start_menu_user" win_dir="$win_user_dir"
  else dir="$machine_dir" hive=HKLM menu="$start_menu_machine" win_dir='C:\Program Files\Korvel'; fi
  check "$scope: the program, its icon and the uninstaller are there" \
    test -f "$dir/korvel.exe" -a -f "$dir/korvel.ico" -a -f "$dir/uninstall.exe"
  check "$scope: the installed korvel.exe is the shipped one" cmp -s "$dir/korvel.exe" "$work/signed/korvel.exe"
  check "$scope: the uninstaller is signed" verify "$dir/uninstall.exe"
  check "$scope: the Start-menu shortcut leads to the program" \
    bash -c 'iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null | grep -aqi "korvel.exe" || grep -aqi "korvel.exe" "$1"' _ "$menu/Korvel.lnk"
  # Wine keeps a shell link's property store in memory only, so the setup's
  # own account of it is what can be read back.
  check "$scope: the shortcut was given the AppUserModelID" \
    grep -q 'Korvel.lnk: AppUserModelID com.korvel.app set' "$setup_log"
  check "$scope: the AppUserModelId key names Korvel and its icon" \
    test "$(reg_value "$hive\\$identity_key" DisplayName)|$(reg_value "$hive\\$identity_key" IconUri)" = "Korvel|$win_dir\\korvel.ico"
  local entry
  entry="$(reg_value "$hive\\$uninstall_key" DisplayName)|$(reg_value "$hive\\$uninstall_key" DisplayVersion)|$(reg_value "$hive\\$uninstall_key" Publisher)|$(reg_value "$hive\\$uninstall_key" DisplayIcon)|$(reg_value "$hive\\$uninstall_key" QuietUninstallString)"
  check "$scope: the uninstall entry ($entry)" \
    test "$entry" = "Korvel|3.0.1|Quintaral|$win_dir\\korvel.exe,0|\"$win_dir\\uninstall.exe\" /S _?=$win_dir"
  local size
  size="$(reg_value "$hive\\$uninstall_key" EstimatedSize)"
  check "$scope: the uninstall entry's size ($size KiB) is the program's" \
    test "$((size))" -ge "$(($(stat -c %s "$dir/korvel.exe") / 1024))"
  # The installed program reaches the web engine's step, and ends there.
  local stderr program_status=0
  stderr="$("$run" "$win_dir\\korvel.exe" 2>&1 >/dev/null)" || program_status=$?
  check "$scope: the installed korvel.exe ends with 101 (it ended with $program_status)" test "$program_status" = 101
  check "$scope: the installed korvel.exe stops at the web engine's step: $engine_step" \
    grep -qF "$engine_step" <<<"$stderr"
}

# Nothing of ours in SCOPE: no file, no shortcut, no key.
check_absent() {
  local scope="$1" what="$2" dir hive menu
  if [ "$scope" = user ]; then dir="$user_dir" hive=HKCU menu="$start_menu_user"
  else dir="$machine_dir" hive=HKLM menu="$start_menu_machine"; fi
  # The uninstaller's own file goes a moment after it ends (a copy of it waits
  # for it to end): a bounded wait, not a timing.
  local i
  for i in $(seq 50); do [ -e "$dir" ] || break; sleep 0.2; done
  check "$scope, $what: no program folder" test ! -e "$dir"
  check "$scope, $what: no shortcuts" test ! -e "$menu/Korvel.lnk" -a ! -e "$home/Desktop/Korvel.lnk" \
    -a ! -e "$prefix/drive_c/users/Public/Desktop/Korvel.lnk"
  check "$scope, $what: no uninstall entry" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$run" "$hive\\$uninstall_key"
  check "$scope, $what: no AppUserModelId key" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$run" "$hive\\$identity_key"
}

uninstall() { # uninstall SCOPE [ARGS...]: runs the entry's quiet uninstall string
  local hive=HKCU
  [ "$1" = user ] || hive=HKLM
  local command
  command="$(reg_value "$hive\\$uninstall_key" QuietUninstallString)"
  local exe="${command#\"}"
  exe="${exe%%\"*}"
  local rest="${command#*\" }"
  # shellcheck disable=SC2086
  local status=0
  "$run" "$exe" "${@:2}" ${rest%%"_?="*} "_?=${rest#*"_?="}" >/dev/null 2>&1 || status=$?
  check "$1: the uninstaller ends with 0 (it ended with $status)" test "$status" = 0
}

# Runtime folders as the runtime lays them out, {version}\EBWebView\x64\…,
# holding the stand-in of its client library, or nothing.
runtime_folder() { # runtime_folder NAME VERSION [empty]: the folder's Wine path
  local folder="$work/runtimes/$1/$2"
  mkdir -p "$folder/EBWebView/x64"
  [ "${3:-}" = empty ] || cp "$engine_standin" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
  winpath "$folder"
}
# Edge Update's records, written as its own (32-bit) updater writes them.
register_runtime() { # register_runtime HKCU|HKLM CHANNEL PV [FOLDER]
  "$run" reg add "$1\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\$2" /v pv /d "$3" /f /reg:32 >/dev/null
  [ -z "${4:-}" ] ||
    "$run" reg add "$1\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\$2" /v EBWebView /d "$4" /f /reg:32 >/dev/null
}
clear_runtimes() {
  "$run" reg delete 'HKCU\SOFTWARE\Microsoft\EdgeUpdate' /f /reg:32 >/dev/null 2>&1 || true
  "$run" reg delete 'HKLM\SOFTWARE\Microsoft\EdgeUpdate' /f /reg:32 >/dev/null 2>&1 || true
}
set_runtime() { # none | zero | user | machine
  clear_runtimes
  case "$1" in
    zero)
      register_runtime HKLM "$stable" 0.0.0.0 "$(runtime_folder stable 120.0.2210.91)"
      register_runtime HKCU "$stable" "" "$(runtime_folder stable 120.0.2210.91)" ;;
    user) register_runtime HKCU "$stable" 120.0.2210.91 "$(runtime_folder stable 120.0.2210.91)" ;;
    machine) register_runtime HKLM "$stable" 120.0.2210.91 "$(runtime_folder stable 120.0.2210.91)" ;;
  esac
}
# What the installed program says when it reached the stand-in of the engine.
engine_reached='failed to create the web view environment: '
engine_log="$work/engine.log"
export KORVEL_ENGINE_STANDIN_LOG="$(winpath "$engine_log")"

# --- The bootstrapper's download, from a server on 127.0.0.1 -------------------
mkdir -p "$work/www"
cp "$standin" "$work/www/unsigned.exe"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
  -in "$standin" -out "$work/www/made-up-microsoft.exe" >/dev/null
sign under-application "$standin" "$work/www/under-application.exe"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q 'port [0-9]*' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port="$(grep -o 'port [0-9]*' "$work/server.out" | head -1 | cut -d' ' -f2)"
[ -n "$port" ] || { echo "the test's HTTP server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port"
# A port with no server: taken from the system, then let go.
closed_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
no_runtime_sentence='install it from https://go.microsoft.com/fwlink/p/?LinkId=2124703'

# --- The WebView2 Runtime step --------------------------------------------------
local_standin="$(winpath "$standin")"
# name | runtime registered | bootstrapper switch | stand-in status | setup status | stand-in runs
cases=(
  "no runtime, the bootstrapper succeeds|none|/WEBVIEW2=$local_standin|0|0|yes"
  "no runtime, the bootstrapper fails|none|/WEBVIEW2=$local_standin|7|22|yes"
  "pv 0.0.0.0 per machine and empty per user count as none|zero|/WEBVIEW2=$local_standin|0|0|yes"
  "a runtime registered per user|user|/WEBVIEW2=$local_standin|0|0|no"
  "a runtime registered per machine|machine|/WEBVIEW2=$local_standin|0|0|no"
  "the download is an unsigned program|none|/WEBVIEW2URL=$url/unsigned.exe|0|21|no"
  "the download is signed by a made-up Microsoft certificate|none|/WEBVIEW2URL=$url/made-up-microsoft.exe|0|21|no"
  "the download is the server's error page|none|/WEBVIEW2URL=$url/missing.exe|0|20|no"
  "the download's server cannot be reached|none|/WEBVIEW2URL=http://127.0.0.1:$closed_port/setup.exe|0|20|no"
  "the named bootstrapper does not exist|none|/WEBVIEW2=C:\\no-such-bootstrapper.exe|0|23|no"
)
make_user_data
for row in "${cases[@]}"; do
  IFS='|' read -r name registered switch standin_status expected runs <<<"$row"
  echo "== $name"
  set_runtime "$registered"
  KORVEL_STANDIN_STATUS="$standin_status" run_setup "$switch"
  check "$name: the setup ends with $expected (it ended with $status)" test "$status" = "$expected"
  if [ "$runs" = yes ]; then
    check "$name: the bootstrapper ran once with /silent /install" \
      test "$(tr -d '\r' <"$standin_log" 2>/dev/null)" = "/silent /install"
  else
    check "$name: no bootstrapper ran" test ! -e "$standin_log"
  fi
  if [ "$expected" = 0 ]; then
    # Without a runtime the program asks for one; with one registered it
    # starts the runtime's client library, whose stand-in fails the call.
    if [ "$registered" = user ] || [ "$registered" = machine ]; then
      check_installed user "$engine_reached"
    else
      check_installed user "$no_runtime_sentence"
    fi
    uninstall user
    check_absent user "after uninstalling"
    check "$name: the user's data is kept" test -f "${data_files[0]}" -a -f "${data_files[1]}"
  else
    check "$name: the setup says why" grep -q '^error: ' "$setup_log"
    check_absent user "nothing half-installed"
  fi
done
set_runtime none

# A download that passes the check (under the stand-in of Microsoft Root
# Certificate Authority 2011): the check starts it, per user and per machine.
for scope in user machine; do
  echo "== the downloaded bootstrapper is Microsoft's ($scope)"
  set_runtime none
  args=("/WEBVIEW2URL=$url/under-application.exe")
  [ "$scope" = user ] || args+=(/ALLUSERS)
  with_setup="$test_roots_setup" run_setup "${args[@]}"
  check "$scope, a download under Microsoft's 2011 root: the setup ends with 0 (it ended with $status)" test "$status" = 0
  check "$scope, a download under Microsoft's 2011 root: the checked bootstrapper ran once with /silent /install" \
    test "$(tr -d '\r' <"$standin_log" 2>/dev/null)" = "/silent /install"
  check "$scope, the setup's log names the signature as Microsoft's" \
    grep -q 'the bootstrapper, signed by Microsoft, installed it' "$setup_log"
  # Elevated, the setup keeps its helpers (the check, the download, NSIS's
  # plug-ins) out of the user's temporary folder, in one only administrators
  # can write to, and removes it at the end.
  if [ "$scope" = machine ]; then
    check "machine, the bootstrapper was downloaded to the administrators' folder" \
      grep -qF 'to C:\Program Files\Korvel setup files\MicrosoftEdgeWebview2Setup.exe' "$setup_log"
  else
    check "user, the bootstrapper was downloaded to the user's temporary folder" \
      grep -qF "to $win_home\\Temp\\" "$setup_log"
  fi
  check "$scope, no folder of the setup's helpers is left" test ! -e "$prefix/drive_c/Program Files/Korvel setup files"
  uninstall "$scope"
  check_absent "$scope" "after uninstalling"
done
echo "== the downloaded bootstrapper fails"
KORVEL_STANDIN_STATUS=7 with_setup="$test_roots_setup" run_setup "/WEBVIEW2URL=$url/under-application.exe"
check "a Microsoft bootstrapper that fails: the setup ends with 22 (it ended with $status)" test "$status" = 22
check "a Microsoft bootstrapper that fails: its status is in the log" grep -q 'failed: .*it ended with status 7' "$setup_log"
check_absent user "nothing half-installed"

# A program that keeps a file in use (the stand-in, tests/packaging/bootstrapper_standin.cpp)
# until the setup says it is waiting for it; the setup must wait, not fail.
release_when_waiting() { # release_when_waiting LOG HOLD_FILE
  local i
  for i in $(seq 600); do grep -q '^Waiting for ' "$1" 2>/dev/null && break; sleep 0.1; done
  touch "$2.release"
}
hold() { # hold FILE PROGRAM: PROGRAM started, holding FILE, in the background ($holder)
  rm -f "$1" "$1.release"
  KORVEL_STANDIN_HOLD="$(winpath "$1")" "$run" "$2" >/dev/null 2>&1 &
  holder=$!
  local i
  for i in $(seq 300); do
    [ ! -e "$1" ] || break
    sleep 0.1
  done
  check "the stand-in holds $(basename "$1")" test -e "$1"
}

# --- Over an installed Korvel ---------------------------------------------------
echo "== a silent reinstall over the same version"
run_setup /WEBVIEW2=skip
check "first install ends with 0" test "$status" = 0
: >"$user_dir/korvel.exe"
run_setup /WEBVIEW2=skip /DESKTOPSHORTCUT
check "the reinstall ends with 0 (it ended with $status)" test "$status" = 0
check_installed user "$no_runtime_sentence"
check "the reinstall put a desktop shortcut" test -f "$home/Desktop/Korvel.lnk"

echo "== a reinstall while Korvel's process is still ending, with no window"
cp "$standin" "$user_dir/korvel.exe"
hold "$work/lingering" "$win_user_dir\\korvel.exe"
release_when_waiting "$setup_log" "$work/lingering" &
releaser=$!
run_setup /WEBVIEW2=skip
wait "$holder" "$releaser" || true
check "the setup waited for the process (it ended with $status)" test "$status" = 0
check "the setup said what it waited for" grep -q '^Waiting for .*korvel.exe to be released' "$setup_log"
check "the program was replaced" cmp -s "$user_dir/korvel.exe" "$work/signed/korvel.exe"

echo "== the installed program finds the engine as Microsoft's loader does"
# name | registrations (HIVE CHANNEL PV FOLDER, ";" between) | variables (NAME=VALUE, ";" between) |
# what the program says | the stand-in's call, when it is reached
new_folder="$(runtime_folder stable 120.0.2210.91)"
old_folder="$(runtime_folder old 88.0.705.81)"
empty_folder="$(runtime_folder empty 121.0.2277.4 empty)"
canary_folder="$(runtime_folder canary 124.0.2420.0)"
empty_canary_folder="$(runtime_folder empty-canary 124.0.2420.0 empty)"
data="data=$win_home\\AppData\\Local\\com.korvel.app options=yes arguments=--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
engine_cases=(
  "per machine|HKLM $stable 120.0.2210.91 $new_folder||$engine_reached|check=1 type=0 $data"
  "per user|HKCU $stable 120.0.2210.91 $new_folder||$engine_reached|check=1 type=0 $data"
  "a channel other than Stable|HKLM $beta 120.0.2210.91 $new_folder||$engine_reached|check=1 type=0 $data"
  "Stable before Canary (neither can start: the first one tried is named)|HKLM $stable 121.0.2277.4 $empty_folder;HKCU $canary 124.0.2420.0 $empty_canary_folder||runtimes\\empty\\121.0.2277.4\\EBWebView\\x64\\EmbeddedBrowserWebView.dll is missing|"
  "Canary first by the release-channel preference|HKLM $stable 121.0.2277.4 $empty_folder;HKCU $canary 124.0.2420.0 $empty_canary_folder|WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1|runtimes\\empty-canary\\124.0.2420.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll is missing|"
  "a Stable record without its library gives way to Canary|HKLM $stable 121.0.2277.4 $empty_folder;HKCU $canary 124.0.2420.0 $canary_folder||$engine_reached|check=1 type=0 $data"
  "a fixed-version folder named by the variable||WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$new_folder|$engine_reached|check=1 type=1 $data"
  "too old a runtime|HKLM $stable 88.0.705.81 $old_folder||(Stable 88.0.705.81) is older than 89.0.774.44|"
  "no runtime at all|||$no_runtime_sentence|"
)
for row in "${engine_cases[@]}"; do
  IFS='|' read -r name registrations variables says call <<<"$row"
  clear_runtimes
  IFS=';' read -r -a entries <<<"$registrations"
  for entry in "${entries[@]}"; do
    # shellcheck disable=SC2086
    [ -z "$entry" ] || register_runtime $entry
  done
  IFS=';' read -r -a assignments <<<"$variables"
  rm -f "$engine_log"
  program_status=0
  stderr="$(env "${assignments[@]}" "$run" "$win_user_dir\\korvel.exe" 2>&1 >/dev/null)" || program_status=$?
  check "$name: korvel.exe ends with 101 (it ended with $program_status)" test "$program_status" = 101
  check "$name: korvel.exe says: $says" grep -qF "$says" <<<"$stderr"
  if [ -n "$call" ]; then
    check "$name: the runtime's library was called once: $call" \
      bash -c 'calls="$(tr -d "\r" <"$1")" && [ "$(wc -l <"$1")" = 1 ] && [[ "$calls" == "$2 language="* ]]' \
      _ "$engine_log" "$call"
  else
    check "$name: no runtime library was called" test ! -e "$engine_log"
  fi
done
clear_runtimes

echo "== a newer version installed"
"$run" reg add "HKCU\\$uninstall_key" /v DisplayVersion /d 3.1.0 /f >/dev/null
run_setup /WEBVIEW2=skip
check "over a newer version the setup ends with 12 (it ended with $status)" test "$status" = 12
check "the newer version's files are left alone" test -s "$user_dir/korvel.exe"
"$run" reg add "HKCU\\$uninstall_key" /v DisplayVersion /d 3.0.1 /f >/dev/null

echo "== uninstalling with the user's data, while the engine still holds it"
make_user_data
# The engine's processes let go of the data folder after the program's window.
hold "$home/AppData/Local/com.korvel.app/EBWebView/lockfile" "$(winpath "$standin")"
rm -f "$setup_log"
release_when_waiting "$setup_log" "$home/AppData/Local/com.korvel.app/EBWebView/lockfile" &
releaser=$!
uninstall user /REMOVEUSERDATA "/LOG=$(winpath "$setup_log")"
wait "$holder" "$releaser" || true
check "the uninstaller waited for the engine's lock file" grep -q '^Waiting for .*lockfile to be released' <(tr -d '\r' <"$setup_log")
check_absent user "after uninstalling with /REMOVEUSERDATA"
check "the user's data is removed on request" test ! -e "$home/AppData/Local/com.korvel.app" -a ! -e "$home/AppData/Roaming/com.korvel.app"

echo "== per machine"
run_setup /WEBVIEW2=skip /ALLUSERS
check "the per-machine install ends with 0 (it ended with $status)" test "$status" = 0
check_installed machine "$no_runtime_sentence"
check "per machine, nothing is installed for the user" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' "$run" "HKCU\\$uninstall_key"
uninstall machine
check_absent machine "after uninstalling"

# --- The finish page ------------------------------------------------------------
# The setup with its pages, each accepted with Return typed on the Wine
# server's display (xdotool) as a user would: per user the finish page starts
# Korvel; per machine (where the setup is elevated, and so would be what it
# starts) it starts nothing. Once the files are in place the installed program
# is swapped for the stand-in, which stays until the test lets it go, so a
# program the finish page started still runs from its file when the setup ends.
in_use() { # in_use FILE: whether a process runs from FILE (the stand-in asks the system)
  local status=0
  env -u KORVEL_STANDIN_LOG KORVEL_STANDIN_IN_USE="$(winpath "$1")" "$run" "$standin" >/dev/null 2>&1 || status=$?
  [ "$status" = 1 ]
}
with_pages() { # with_pages DIR ARGS...: the setup run with its pages; its status in $status
  local dir="$1" pid id i swapped=""
  rm -f "$setup_log" "$work/started" "$work/started.release"
  KORVEL_STANDIN_HOLD="$(winpath "$work/started")" "$run" "$setup" /WEBVIEW2=skip "/LOG=$(winpath "$setup_log")" "${@:2}" \
    >/dev/null 2>&1 &
  pid=$!
  for i in $(seq 180); do
    kill -0 "$pid" 2>/dev/null || break
    if [ -z "$swapped" ] && grep -q '^Installed ' "$setup_log" 2>/dev/null; then
      cp "$standin" "$dir/korvel.exe" && swapped=yes
    fi
    # NSIS's caption is "Korvel Setup " (a space after it).
    id="$(DISPLAY="$display" xdotool search --onlyvisible --name '^Korvel Setup' 2>/dev/null | head -n 1 || true)"
    if [ -n "$id" ]; then
      DISPLAY="$display" timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || true
      DISPLAY="$display" xdotool key --clearmodifiers Return 2>/dev/null || true
    fi
    sleep 1
  done
  # A setup whose pages did not give way is ended (the one started here, by its id).
  kill -0 "$pid" 2>/dev/null && kill "$pid" 2>/dev/null
  status=0
  wait "$pid" || status=$?
  tr -d '\r' <"$setup_log" 2>/dev/null | sed 's/^/    setup: /' || true
}
if command -v xdotool >/dev/null; then
  display="$("$run" --display)"
  for scope in user machine; do
    echo "== the finish page ($scope)"
    args=() dir="$user_dir"
    [ "$scope" = user ] || args+=(/ALLUSERS) dir="$machine_dir"
    with_pages "$dir" "${args[@]}"
    check "$scope, with its pages: the setup ends with 0 (it ended with $status)" test "$status" = 0
    started=no
    ! in_use "$dir/korvel.exe" || started=yes
    touch "$work/started.release"
    if [ "$scope" = user ]; then
      check "per user, the finish page started Korvel" test "$started" = yes
    else
      check "per machine, the finish page started nothing" test "$started" = no
    fi
    for _ in $(seq 100); do
      in_use "$dir/korvel.exe" || break
      sleep 0.2
    done
    uninstall "$scope"
    check_absent "$scope" "after uninstalling"
  done
else
  echo "== the finish page: not checked, xdotool is not installed"
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
