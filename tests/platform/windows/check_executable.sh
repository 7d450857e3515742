#!/usr/bin/env bash
# Checks a Windows program of this build as it is shipped:
#  - it imports only DLLs that come with Windows (the run-times are linked in);
#  - it carries the icon group 32512 with the 16, 32, 48 and 256 pixel images,
#    the application manifest (common controls 6, per-monitor-v2 DPI
#    awareness, Windows 10/11, asInvoker) and a version resource;
#  - each KEY=VALUE given is a text of the version resource with that value.
#
#   tests/platform/windows/check_executable.sh PROGRAM.exe [KEY=VALUE...]
#
# Uses binutils' objdump for mingw-w64 and Debian's icoutils (wrestool, icotool).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM.exe [KEY=VALUE...]" >&2
  exit 2
fi
exe=$1
shift
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Imports: the DLL names of the import table, each on the list of system DLLs.
"$objdump" -p "$exe" >"$work/headers" || fail "$objdump could not read $exe"
sed -n 's/^[[:space:]]*DLL Name: //p' "$work/headers" | tr 'A-Z' 'a-z' | sort -u >"$work/imports"
if [ ! -s "$work/imports" ]; then
  fail "no import table read from $exe"
fi
system_dlls=" kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll advapi32.dll bcrypt.dll \
ws2_32.dll mswsock.dll crypt32.dll secur32.dll comctl32.dll comdlg32.dll dwmapi.dll shcore.dll uxtheme.dll \
msvcrt.dll ntdll.dll shlwapi.dll version.dll winmm.dll imm32.dll iphlpapi.dll dnsapi.dll normaliz.dll winhttp.dll "
offenders=()
while read -r dll; do
  case "$dll" in
    api-ms-win-*.dll | ext-ms-win-*.dll) ;;  # the system's API sets
    *) [[ "$system_dlls" == *" $dll "* ]] || offenders+=("$dll") ;;
  esac
done <"$work/imports"
if [ ${#offenders[@]} -gt 0 ]; then
  fail "imports DLLs that are not part of Windows: ${offenders[*]}"
fi
echo "imports: $(tr '\n' ' ' <"$work/imports")"

# --- Resources.
wrestool -l "$exe" >"$work/resources" || fail "wrestool could not read the resources of $exe"
has_resource() { grep -qE -- "--type=$1 --name=$2 " "$work/resources"; }
has_resource 14 32512 || fail "no icon group 32512"
has_resource 24 1 || fail "no application manifest (type 24, name 1)"
has_resource 16 1 || fail "no version resource (type 16, name 1)"

# The icon group, with the images it refers to, as an icon file.
if has_resource 14 32512; then
  wrestool -x --type=14 --name=32512 "$exe" -o "$work/icon.ico"
  icotool -l "$work/icon.ico" >"$work/icon-list"
  for size in 16 32 48 256; do
    grep -q -- "--width=$size --height=$size --bit-depth=32" "$work/icon-list" ||
      fail "icon group 32512 has no 32-bit image of $size pixels"
  done
  echo "icon: $(sed -E 's/.*--width=([0-9]+).*/\1/' "$work/icon-list" | tr '\n' ' ')pixels"
fi

if has_resource 24 1; then
  wrestool -x --raw --type=24 --name=1 "$exe" -o "$work/manifest"
  # Element by element, comments left out (a comment naming a setting sets nothing).
  manifest=$(tr '\n' ' ' <"$work/manifest" | sed -E 's/<!--([^-]|-[^-])*-->//g')
  need() { grep -qE -- "$1" <<<"$manifest" || fail "manifest: $2"; }
  need 'name="Microsoft\.Windows\.Common-Controls"[^>]*version="6\.0\.0\.0"|version="6\.0\.0\.0"[^>]*name="Microsoft\.Windows\.Common-Controls"' \
    "no dependency on the common controls 6"
  need '<dpiAwareness[^>]*>[[:space:]]*PerMonitorV2' "dpiAwareness is not PerMonitorV2 first"
  need '<dpiAware[^>]*>[[:space:]]*true/pm[[:space:]]*<' "no dpiAware true/pm for older systems"
  need '<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"' "Windows 10/11 not among the supported systems"
  need '<requestedExecutionLevel level="asInvoker"' "execution level is not asInvoker"
fi

# The texts of the version resource: each key is followed, after its NUL and
# padding, by its NUL-terminated value (UTF-16 throughout).
if has_resource 16 1 && [ $# -gt 0 ]; then
  wrestool -x --raw --type=16 --name=1 "$exe" -o "$work/version"
  for pair in "$@"; do
    key=${pair%%=*}
    want=${pair#*=}
    got=$(python3 - "$work/version" "$key" <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16-le", "replace")
m = re.search("(?<![A-Za-z])" + re.escape(sys.argv[2]) + "\0+([^\0]*)\0", text)
print(m.group(1) if m else "")
EOF
)
    if [ "$got" != "$want" ]; then
      fail "version resource: $key is \"$got\", expected \"$want\""
    else
      echo "version: $key = $got"
    fi
  done
fi

if [ $failures -gt 0 ]; then
  echo "$exe: $failures check(s) failed" >&2
  exit 1
fi
echo "$exe: imports and resources as expected"
