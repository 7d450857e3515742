#!/usr/bin/env bash
# Makes the installers from a build that is already there (docs/install.md):
#
#   scripts/package.sh windows [BUILD_DIR [OUT_DIR]]   the setup program, from the
#                                    windows build (default build/windows)
#   scripts/package.sh linux [BUILD_DIR [OUT_DIR]]     the .deb, from a Linux build
#                                    (default build/dev), and its checks
#
# Both bring the few targets they need up to date first; the results go to
# OUT_DIR (default BUILD_DIR/packaging):
#   windows: korvel-setup-VERSION.exe, korvel.exe (optimised, stripped) and
#            korvel.exe.debug (its debug information, linked by name)
#   linux:   korvel_VERSION_amd64.deb, checked by desktop-file-validate,
#            appstreamcli and lintian
#
# Signing (Windows): with KORVEL_SIGN_CERT and KORVEL_SIGN_KEY (PEM files), or
# KORVEL_SIGN_PKCS12 (with KORVEL_SIGN_PASSWORD when it has one), korvel.exe,
# the uninstaller and the setup are signed with osslsigncode; a time stamp is
# added when KORVEL_SIGN_TIMESTAMP_URL names a server. Without a certificate
# they stay unsigned and the script says so.
#
# For the setup's tests only: KORVEL_PACKAGE_SIGNATURE_CHECK names another
# build of the bootstrapper's check to put in the setup (the one with stand-ins
# for Microsoft's roots, tests/packaging/signature_check_test.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-}"

die() { echo "package.sh: $*" >&2; exit 1; }

case "$kind" in
  windows) build="${2:-$root/build/windows}" ;;
  linux) build="${2:-$root/build/dev}" ;;
  *) die "usage: package.sh windows|linux [BUILD_DIR]" ;;
esac
[ -f "$build/CMakeCache.txt" ] || die "no build in $build: configure and build it first (cmake --preset $kind)"
build="$(cd "$build" && pwd)"
gen="$build/packaging"
out="${3:-$gen}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

windows() {
  cmake --build "$build" --target korvel korvel_signature_check >/dev/null
  # shellcheck source=/dev/null
  . "$gen/identity.env"
  # shellcheck source=/dev/null
  . "$gen/windows.env"
  signature_check="${KORVEL_PACKAGE_SIGNATURE_CHECK:-$signature_check}"

  # The program: its debug information in a file of its own, then stripped,
  # with a link to that file (its name and checksum) for the debuggers.
  rm -f "$out/korvel.exe" "$out/korvel.exe.debug"
  x86_64-w64-mingw32-objcopy --only-keep-debug "$program" "$out/korvel.exe.debug"
  x86_64-w64-mingw32-strip --strip-all -o "$out/korvel.exe" "$program"
  (cd "$out" && x86_64-w64-mingw32-objcopy --add-gnu-debuglink=korvel.exe.debug korvel.exe)

  local defines=()
  if signing_configured; then
    "$root/packaging/windows/sign.sh" "$out/korvel.exe"
    defines=("-DSIGN_COMMAND=\"$root/packaging/windows/sign.sh\"")
  else
    echo "package.sh: no signing certificate (KORVEL_SIGN_CERT and KORVEL_SIGN_KEY, or KORVEL_SIGN_PKCS12):" \
      "korvel.exe and the setup are NOT signed (a development build)"
  fi

  local setup="$out/korvel-setup-$product_version.exe"
  rm -f "$setup"
  makensis -V2 -INPUTCHARSET UTF8 \
    "-DPRODUCT_NAME=$product_name" "-DPRODUCT_VERSION=$product_version" "-DVERSION_NUMBERS=$version_numbers" \
    "-DPUBLISHER=$product_publisher" "-DIDENTIFIER=$product_identifier" "-DDESCRIPTION=$product_description" \
    "-DPROGRAM=$out/korvel.exe" "-DICON=$icon" "-DSIGNATURE_CHECK=$signature_check" "-DOUTFILE=$setup" \
    "${defines[@]}" "$root/packaging/windows/korvel.nsi"
  if signing_configured; then
    "$root/packaging/windows/sign.sh" "$setup"
  fi
  echo "package.sh: $setup ($(stat -c %s "$setup") bytes)"
  echo "package.sh: korvel.exe $(stat -c %s "$program") bytes as built, $(stat -c %s "$out/korvel.exe") stripped;" \
    "debug information in $out/korvel.exe.debug"
}

signing_configured() {
  [ -n "${KORVEL_SIGN_PKCS12:-}" ] || { [ -n "${KORVEL_SIGN_CERT:-}" ] && [ -n "${KORVEL_SIGN_KEY:-}" ]; }
}

linux() {
  cmake --build "$build" --target korvel korvel_package_icons korvel_package_changelog >/dev/null
  # shellcheck source=/dev/null
  . "$gen/identity.env"
  local deb="$out/korvel_${product_version}_amd64.deb"
  rm -f "$deb" "$gen/korvel_${product_version}_amd64.deb"
  (cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
  [ -f "$gen/korvel_${product_version}_amd64.deb" ] || die "cpack made no package"
  [ "$gen" = "$out" ] || mv "$gen/korvel_${product_version}_amd64.deb" "$deb"

  # The checks: the desktop entry, the metainfo and the package as a whole.
  local check
  check="$(mktemp -d)"
  trap 'rm -rf "$check"' RETURN
  dpkg-deb -x "$deb" "$check"
  desktop-file-validate "$check/usr/share/applications/$product_identifier.desktop"
  appstreamcli validate --no-net --pedantic "$check/usr/share/metainfo/$product_identifier.metainfo.xml" |
    grep -v '^[[:space:]]*$' || true
  appstreamcli validate --no-net "$check/usr/share/metainfo/$product_identifier.metainfo.xml" >/dev/null ||
    die "appstreamcli found faults in the metainfo file"
  # Errors fail the package; the warnings left are explained in docs/install.md.
  lintian --fail-on error "$deb" ||
    die "lintian found errors in $deb"
  echo "package.sh: $deb ($(stat -c %s "$deb") bytes)"
}

"$kind"
