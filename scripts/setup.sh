#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with, each by
# name: apt runs without recommended packages, so nothing may come along unasked
# (clang's sanitizer and fuzzer runtimes, for one, are only recommended).
# Idempotent: it asks apt only for what is missing and stays quiet when all is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libicu-dev icu-devtools
  libbrotli-dev libssl-dev zlib1g-dev libwebkit2gtk-4.1-dev libx11-dev libnotify-dev
  libproxy-dev libproxy1-plugin-gsettings libproxy1-plugin-webkit glib-networking gsettings-desktop-schemas
  libxtst-dev
  xvfb xauth xdotool xclip x11-apps netpbm xsettingsd
  tinyproxy-bin
  dbus-daemon
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  nodejs node-typescript
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 icoutils
  chromium
  dpkg-dev make python3
  nsis osslsigncode openssl lintian desktop-file-utils appstream file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node may come from outside Debian's packages; a working `node` is enough.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
