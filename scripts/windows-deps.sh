#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build that Debian ships no mingw-w64
# build of, from Debian's own source packages at pinned versions, into a cache
# outside the source tree:
#
#   ${KORVEL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/windows-deps}/<name>-<version>
#
# Each library is a static one (no DLL travels with the program). A library
# already built at its pinned version is left as it is. At the end the script
# writes deps.cmake into the cache, which the windows preset reads. The reasons
# for each choice are in docs/windows-build.md.
#
#   scripts/windows-deps.sh           build what is missing
#   scripts/windows-deps.sh --print   print the cache folder
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

cache="${KORVEL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/windows-deps}"
if [ "${1:-}" = "--print" ]; then
  echo "$cache"
  exit 0
fi

# The pinned versions: Debian 12's source packages as its current point release
# has them. (Brotli's later security update lives only in the security archive,
# whose pool does not serve it here.)
brotli_version=1.0.9-2
curl_version=7.88.1-10+deb12u15
icu_version=72.1-3+deb12u1

triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${KORVEL_DEPS_JOBS:-2}"
mkdir -p "$cache/src" "$cache/work"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Debian's source packages need a deb-src entry for the archive the machine
# already uses; added once, beside the system's own entries.
ensure_sources() {
  if apt-cache showsrc brotli 2>/dev/null | grep '^Package: brotli' >/dev/null; then return; fi
  local list=/etc/apt/sources.list.d/korvel-deb-src.sources
  echo "windows-deps: adding Debian's source packages ($list)" >&2
  local codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  "${sudo_cmd[@]}" tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${sudo_cmd[@]}" apt-get update -qq
}

# Unpacks Debian's source package NAME at VERSION (Debian's patches applied)
# into $cache/src/NAME-VERSION and prints that folder.
fetch_source() {
  local name="$1" version="$2"
  local dir="$cache/src/$name-$version"
  if [ ! -f "$dir/.unpacked" ]; then
    ensure_sources
    rm -rf "$dir" "$cache/src/download-$name"
    mkdir -p "$cache/src/download-$name"
    # From the release itself: apt would take "name=version" from whichever
    # archive lists a version it likes better.
    local suite
    suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    (cd "$cache/src/download-$name" && apt-get source -qq --download-only "$name/$suite" >../download-$name.log 2>&1) || {
      cat "$cache/src/download-$name.log" >&2
      exit 1
    }
    local dsc="$cache/src/download-$name/${name}_${version#*:}.dsc"
    if [ ! -f "$dsc" ]; then
      echo "windows-deps: $suite no longer has $name $version ($(ls "$cache/src/download-$name"/*.dsc)); update the pin" >&2
      exit 1
    fi
    dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
    rm -rf "$cache/src/download-$name" "$cache/src/download-$name.log"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# Runs one library's build unless its prefix is complete; records its time.
build() {
  local name="$1" version="$2"
  local prefix="$cache/$name-$version"
  if [ -f "$prefix/.built" ]; then
    echo "windows-deps: $name $version is built"
    return
  fi
  echo "windows-deps: building $name $version"
  rm -rf "$prefix" "$cache/work/$name"
  mkdir -p "$cache/work/$name"
  local start=$SECONDS src
  src="$(fetch_source "$name" "$version")"
  # In a job of its own: a function called where its status is tested would
  # run with errexit off, and go on past a failed step.
  "build_$name" "$src" "$prefix" "$cache/work/$name" >"$cache/work/$name.log" 2>&1 &
  if ! wait $!; then
    echo "windows-deps: $name failed; the log is $cache/work/$name.log" >&2
    tail -n 30 "$cache/work/$name.log" >&2
    exit 1
  fi
  echo "$((SECONDS - start))" >"$prefix/.build-seconds"
  touch "$prefix/.built"
  rm -rf "$cache/work/$name"
  echo "windows-deps: $name $version built in $((SECONDS - start)) s"
}

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CROSSCOMPILING_EMULATOR= "$@"
}

# Brotli: the decoder and the encoder, static libraries only.
build_brotli() {
  local src="$1" prefix="$2" work="$3"
  cmake_cross -S "$src" -B "$work" -DCMAKE_INSTALL_PREFIX="$prefix" -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$work" -j "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work"/libbrotli*-static.a "$prefix/lib/"
  cp -r "$src/c/include/brotli" "$prefix/include/"
}

# libcurl: HTTP and HTTPS only, TLS through Schannel (the system's own TLS and
# certificate store), no other TLS library; static.
build_curl() {
  local src="$1" prefix="$2" work="$3"
  cmake_cross -S "$src" -B "$work" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_LTO=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DHTTP_ONLY=ON
  cmake --build "$work" -j "$jobs"
  cmake --install "$work"
}

# ICU: the common and i18n libraries with their data compiled in (static data
# packaging). Cross-building ICU needs ICU's tools for this machine at the same
# version to package the data: Debian's icu-devtools is that version, so they are
# linked into the folder ICU's cross build reads them from instead of built.
# Debian's source carries the data prebuilt (no sources for ICU's data filter),
# so it is trimmed with icupkg. The services the program does not use
# (collation, formatting, transliteration) are configured out, which leaves most
# of i18n empty; the installed uconfig.h says so, for the program's own sources.
icu_config=(-DUCONFIG_NO_COLLATION=1 -DUCONFIG_NO_FORMATTING=1 -DUCONFIG_NO_TRANSLITERATION=1)
build_icu() {
  local src="$1/source" prefix="$2" work="$3"
  mkdir -p "$work/host" "$work/cross"
  cd "$work/host"
  "$src/configure" --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex
  # The configuration the cross build reads, and Debian's tools where it looks for them.
  make config/icucross.mk config/icucross.inc
  mkdir -p lib bin
  local tool
  for tool in icupkg pkgdata genccode gencmn genrb gensprep gennorm2 gencnval gencfu genbrk gendict makeconv; do
    ln -sf "$(command -v "$tool" || echo "/usr/sbin/$tool")" "bin/$tool"
  done
  local installed
  installed="$(dpkg-query -W -f='${Version}' icu-devtools 2>/dev/null || true)"
  if [ "$installed" != "$icu_version" ]; then
    echo "windows-deps: ICU's tools here are icu-devtools '${installed:-none}', the pin is $icu_version" >&2
    exit 1
  fi

  local dat
  dat="$(cd "$src/data/in" && ls icudt*l.dat)"
  mkdir -p "$work/data/in"
  icu_trim "$work/host" "$src/data/in/$dat" "$work/data/in/$dat"

  cd "$work/cross"
  CC=$triplet-gcc-posix CXX=$triplet-g++-posix AR=$triplet-gcc-ar-posix RANLIB=$triplet-gcc-ranlib-posix \
    CPPFLAGS="${icu_config[*]}" CFLAGS=-O2 CXXFLAGS="-O2 -std=c++17" \
    "$src/configure" --host=$triplet --with-cross-build="$work/host" --prefix="$prefix" \
    --enable-static --disable-shared --with-data-packaging=static \
    --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools
  # The trimmed data instead of the source tree's.
  local data=ICUDATA_SOURCE_ARCHIVE="$work/data/in/$dat"
  mkdir -p lib bin
  for part in stubdata common i18n data; do make -j "$jobs" -C "$part" "$data"; done
  mkdir -p "$prefix/bin"  # where ICU's install puts a DLL's twin of the data library
  make install "$data"
  # The program's sources see the configuration the libraries were built with.
  local header="$prefix/include/unicode/uconfig.h" defines
  defines="$(printf '%s\n' "${icu_config[@]}" | sed -E 's/^-D([A-Z_]+)=([0-9]+)$/#define \1 \2/')"
  { printf '/* Set by the Korvel build: services left out of this ICU. */\n%s\n' "$defines"; cat "$header"; } >"$header.new"
  mv "$header.new" "$header"
  # The data library: ICU names it for a DLL's folder; the program links it by its library name.
  cp lib/sicudt.a "$prefix/lib/libsicudt.a"
  rm -rf "$prefix/bin"
}

# Keeps of ICU's data what the program uses: the character set converters and
# their aliases (the text decoder), normalisation and the UTS #46 mapping (host
# names), character properties and names and the break rules (regular
# expressions, case mapping) and the root locale. Left out: the other locales,
# collation, time zones, transliteration, number spelling and units (about
# two thirds of the data).
icu_trim() {
  local host="$1" in="$2" out="$3"
  local icupkg=(env LD_LIBRARY_PATH="$host/lib" "$host/bin/icupkg")
  local list="$out.remove.txt"  # icupkg reads a list from a .txt file
  "${icupkg[@]}" -l "$in" | grep -E \
    '^(coll|zone|translit|rbnf|curr|lang|region|unit)/|^[a-z]{2,3}(_[A-Za-z0-9_]+)?\.res$' \
    | grep -vE '^root\.res$' >"$list"
  "${icupkg[@]}" -r "$list" "$in" "$out"
  rm -f "$list"
}

build brotli "$brotli_version"
build curl "$curl_version"
build icu "$icu_version"

# What the windows preset reads: where each library is.
cat >"$cache/deps.cmake" <<EOF
# Written by scripts/windows-deps.sh.
set(KORVEL_WINDOWS_BROTLI_PREFIX "$cache/brotli-$brotli_version")
set(KORVEL_WINDOWS_CURL_PREFIX "$cache/curl-$curl_version")
set(KORVEL_WINDOWS_ICU_PREFIX "$cache/icu-$icu_version")
EOF
for name in brotli curl icu; do
  v="${name}_version"
  echo "windows-deps: $name ${!v}: $(cat "$cache/$name-${!v}/.build-seconds") s to build"
done
