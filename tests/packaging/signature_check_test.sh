#!/usr/bin/env bash
# The setup's check of the WebView2 bootstrapper (packaging/windows/signature_check.cpp)
# under Wine, on files signed here with osslsigncode by test chains made here
# with openssl.
#
#   signature_check_test.sh WINDOWS_BUILD_DIR
#
# No test can sign under Microsoft's own roots, so the check is also built with
# stand-ins for them (korvel_signature_check_test_roots): two roots made here,
# one for Microsoft's product roots and one for "Microsoft Root Certificate
# Authority 2011", named to it by their thumbprints. A third root made here, as
# trusted as those, stands for anyone else's. The shipped check must refuse all
# of them (it asks the system's Microsoft-root policy, which knows the real
# keys). Wine accepts any root in the trust decision itself (WinVerifyTrust),
# so the roots are not added to a store.
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../scripts/windows-run.sh"
check_exe="$build/korvel_signature_check.exe"
test_roots_exe="$build/korvel_signature_check_test_roots.exe"
standin="$build/korvel_bootstrapper_standin.exe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }

failures=0 passes=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { if "${@:2}"; then passes=$((passes + 1)); else fail "$1"; fi; }

# --- The chains -------------------------------------------------------------
chains="$work/chains"
# shellcheck source=tests/packaging/test_chains.sh
. "$here/test_chains.sh"
make_root product "Stand-in for Microsoft Root Certificate Authority"
make_root application "Stand-in for Microsoft Root Certificate Authority 2011"
make_root made-up "Microsoft Root Certificate Authority 2011"
make_signer under-product product "$microsoft_signer"
make_signer under-application application "$microsoft_signer"
make_signer under-made-up made-up "$microsoft_signer"
make_signer short-subject application "/O=Microsoft Corporation/CN=Microsoft Corporation"
make_signer someone-else application "/C=US/ST=Washington/L=Redmond/O=Someone Else/CN=Someone Else"
export KORVEL_TEST_MICROSOFT_ROOTS="$(thumbprint product) $(thumbprint application)"

files="$work/files"
mkdir -p "$files"
cp "$standin" "$files/unsigned.exe"
for signer in under-product under-application under-made-up short-subject someone-else; do
  sign "$signer" "$standin" "$files/$signer.exe"
done
# Microsoft's signature, on a program that is not the bootstrapper.
sign under-application "$build/korvel.exe" "$files/not-the-bootstrapper.exe"
# Microsoft's signature on the bootstrapper, and one byte changed after signing.
cp "$files/under-application.exe" "$files/changed.exe"
printf '\x01' | dd of="$files/changed.exe" bs=1 seek=2000 conv=notrunc status=none


checker_status() { # checker_status CHECKER ARGS...: the status in $status, the output in $output
  status=0
  output="$("$run" "$@" 2>&1 | tr -d '\r')" || status=$?
}

# --- The check ----------------------------------------------------------------
# name | file | status of the shipped check | status with the stand-in roots | what the latter says
cases=(
  "unsigned|unsigned|1|1|no valid, trusted signature"
  "under the product roots|under-product|2|0|signed by Microsoft (one of Microsoft's product roots)"
  "under Microsoft Root Certificate Authority 2011|under-application|2|0|signed by Microsoft (Microsoft Root Certificate Authority 2011)"
  "under a made-up root of the same name|under-made-up|2|2|chains to none of Microsoft's roots"
  "a signer's subject with only Microsoft's names|short-subject|2|2|subject has L=\"\", not \"Redmond\""
  "someone else's signer|someone-else|2|2|subject has CN=\"Someone Else\", not \"Microsoft Corporation\""
  "Microsoft's signature on another program|not-the-bootstrapper|2|2|the file's product is \"Korvel\", not \"Microsoft Edge Update\""
  "a byte changed after signing|changed|1|1|no valid, trusted signature"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name file shipped with_standins says <<<"$row"
  checker_status "$check_exe" "$(winpath "$files/$file.exe")"
  check "$name: the shipped check ends with $shipped (it ended with $status: $output)" test "$status" = "$shipped"
  checker_status "$test_roots_exe" "$(winpath "$files/$file.exe")"
  check "$name: with the stand-in roots, the check ends with $with_standins (it ended with $status: $output)" \
    test "$status" = "$with_standins"
  check "$name: it says: $says" grep -qF -- "$says" <<<"$output"
done

# --- Checked, then started -------------------------------------------------------
log="$work/standin.log"
export KORVEL_STANDIN_LOG="$(winpath "$log")"
bootstrapper="$work/temp/MicrosoftEdgeWebview2Setup.exe"
mkdir -p "$work/temp"
# name | file | the stand-in's status | the check's status | what it says | the stand-in ran
run_cases=(
  "started with its arguments|under-application|0|0||yes"
  "its failure passed on|under-application|7|5|status 7|yes"
  "a refused file is not started|under-made-up|0|2|chains to none of Microsoft's roots|no"
)
for row in "${run_cases[@]}"; do
  IFS='|' read -r name file standin_status expected says ran <<<"$row"
  rm -f "$log"
  cp "$files/$file.exe" "$bootstrapper"
  KORVEL_STANDIN_STATUS="$standin_status" checker_status "$test_roots_exe" --run "$(winpath "$bootstrapper")" /silent /install
  check "--run, $name: ends with $expected (it ended with $status: $output)" test "$status" = "$expected"
  [ -z "$says" ] || check "--run, $name: it says: $says" grep -qF -- "$says" <<<"$output"
  if [ "$ran" = yes ]; then
    check "--run, $name: the bootstrapper ran once with /silent /install" \
      test "$(tr -d '\r' <"$log" 2>/dev/null)" = "/silent /install"
  else
    check "--run, $name: nothing ran" test ! -e "$log"
  fi
done

# Another program put where the checked file is, between the check and the
# start (as a process of the user could, in the folder it can write): what runs
# is the file that was checked, or nothing.
rm -rf "$work/temp" "$work/temp.old" "$log"
mkdir -p "$work/temp"
cp "$files/under-application.exe" "$bootstrapper"
# The other program is the check itself: run so, it ends with 3 and writes no log.
KORVEL_TEST_SWAP_WITH="$(winpath "$check_exe")" KORVEL_STANDIN_STATUS=9 \
  checker_status "$test_roots_exe" --run "$(winpath "$bootstrapper")" /silent /install
echo "$output" | sed 's/^/    swap: /'
if grep -q 'could not be swapped' <<<"$output"; then
  check "a swap refused: the checked bootstrapper ran (status $status: $output)" \
    test "$status" = 5 -a "$(tr -d '\r' <"$log" 2>/dev/null)" = "/silent /install"
  check "a swap refused: its status passed on" grep -q 'status 9$' <<<"$output"
else
  check "a swap made: nothing ran (status $status: $output)" test "$status" = 4 -a ! -e "$log"
  check "a swap made: the check says so" grep -q 'not the file that was checked' <<<"$output"
fi
check "the swap never wrote over or renamed the checked file" \
  bash -c '! grep -q "over the checked file\|renamed the checked file" <<<"$1"' _ "$output"


echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
