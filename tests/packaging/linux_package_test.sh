#!/usr/bin/env bash
# The Linux package: made and checked by scripts/package.sh (desktop-file-
# validate, appstreamcli, lintian without errors), its contents, then installed
# on this machine with dpkg, `korvel` started from /usr/bin on an Xvfb display
# until its window shows (a screenshot is kept), and removed with dpkg.
#
#   linux_package_test.sh BUILD_DIR
#
# Installing needs root and a machine without a korvel package of its own;
# elsewhere those steps are skipped (status 77) after the package's checks.
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
xvfb="" korvel="" installed=""
cleanup() {
  [ -z "$korvel" ] || kill "$korvel" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  [ -z "$installed" ] || dpkg -r korvel >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0 passes=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { if "${@:2}"; then passes=$((passes + 1)); else fail "$1"; fi; }

"$root/scripts/package.sh" linux "$build" "$work"
deb="$work/korvel_3.0.1_amd64.deb"
check "the package is made and passes its checks" test -f "$deb"

# --- What is in it --------------------------------------------------------------
dpkg-deb -x "$deb" "$work/tree"
files="$(cd "$work/tree" && find . -type f | sort)"
echo "$files"
for f in ./usr/bin/korvel ./usr/share/applications/com.korvel.app.desktop \
  ./usr/share/metainfo/com.korvel.app.metainfo.xml ./usr/share/icons/hicolor/48x48/apps/com.korvel.app.png \
  ./usr/share/icons/hicolor/scalable/apps/com.korvel.app.svg ./usr/share/doc/korvel/copyright \
  ./usr/share/doc/korvel/changelog.gz ./usr/share/man/man1/korvel.1.gz; do
  check "the package holds $f" grep -qx "$f" <<<"$files"
done
check "the web team's shell is not in the package" bash -c '! grep -q korvel-dev <<<"$1"' _ "$files"
check "everything is under /usr" bash -c '! grep -v "^\./usr/" <<<"$1"' _ "$files"
check "the program is stripped" bash -c 'file "$1" | grep -q ", stripped"' _ "$work/tree/usr/bin/korvel"
check "the PNG icon is 48 by 48 pixels" \
  bash -c 'pngtopnm "$1" | pnmfile | grep -q "48 by 48"' _ "$work/tree/usr/share/icons/hicolor/48x48/apps/com.korvel.app.png"
check "the dependencies are computed (libwebkit2gtk among them)" \
  bash -c 'dpkg-deb -f "$1" Depends | grep -q libwebkit2gtk-4.1' _ "$deb"
check "the system's proxy settings are read for the engine and the native requests" \
  bash -c 'for p in libproxy1v5 glib-networking libproxy1-plugin-gsettings libproxy1-plugin-webkit; do
             dpkg-deb -f "$1" Depends | grep -q "$p" || exit 1; done' _ "$deb"

# --- Installed, started, removed ------------------------------------------------
if [ "$(id -u)" != 0 ] || dpkg-query -W -f='${Status}' korvel 2>/dev/null | grep -q installed; then
  echo "$passes passed, $failures failed"
  echo "skipped: installing the package needs root and a machine without a korvel package"
  [ "$failures" = 0 ] && exit 77
  exit 1
fi
installed=yes
dpkg -i "$deb" >/dev/null
check "dpkg installed the package" bash -c 'dpkg-query -W -f="\${Status}" korvel | grep -q "install ok installed"'
check "korvel is /usr/bin/korvel" test "$(command -v korvel)" = /usr/bin/korvel

# On a display of its own, with a home of its own for the program's data.
number_file="$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -ac 3>"$number_file" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$number_file" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -dc 0-9 <"$number_file")"
mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="" XDG_CONFIG_HOME="" XDG_CACHE_HOME="" /usr/bin/korvel \
  >"$work/korvel.out" 2>&1 &
korvel=$!
# Waits (at most a minute) for the window while the program runs.
window=""
for _ in $(seq 300); do
  window="$(xdotool search --onlyvisible --name '^Korvel$' 2>>"$work/xdotool.err" | head -1 || true)"
  [ -z "$window" ] && kill -0 "$korvel" 2>/dev/null || break
  sleep 0.2
done
check "the installed korvel shows its window" test -n "$window"
[ -n "$window" ] || cat "$work/korvel.out" "$work/xdotool.err" >&2
check "the program is still running" kill -0 "$korvel"
screenshot="$build/packaging/korvel-deb-screenshot.png"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
echo "screenshot: $screenshot"
check "the screenshot shows more than a blank screen" \
  test "$(pngtopnm "$screenshot" | ppmhist -noheader | wc -l)" -gt 1
kill "$korvel" 2>/dev/null || true
wait "$korvel" 2>/dev/null || true
korvel=""

package_files="$(dpkg -L korvel)"
dpkg -r korvel >/dev/null
installed=""
check "dpkg removed the package" bash -c '! dpkg-query -W -f="\${Status}" korvel 2>/dev/null | grep -q "install ok installed"'
left=""
while read -r f; do
  [ -f "$f" ] && left+="$f "
done <<<"$package_files"
check "no file of the package is left ($left)" test -z "$left"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
