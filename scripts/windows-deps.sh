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
  if apt-cache showsrc brotli 2>/dev/null | grep -q '^Package: brotli'; then return; fi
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
    (cd "$cache/src/download-$name" && apt-get source -qq --download-only "$name/$suite" >/dev/null)
    local dsc="$cache/src/download-$name/${name}_${version#*:}.dsc"
    if [ ! -f "$dsc" ]; then
      echo "windows-deps: $suite no longer has $name $version ($(ls "$cache/src/download-$name"/*.dsc)); update the pin" >&2
      exit 1
    fi
    dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
    rm -rf "$cache/src/download-$name"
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
  "build_$name" "$src" "$prefix" "$cache/work/$name" >"$cache/work/$name.log" 2>&1 || {
    echo "windows-deps: $name failed; the log is $cache/work/$name.log" >&2
    tail -n 30 "$cache/work/$name.log" >&2
    exit 1
  }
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
# packaging), trimmed to what the program uses (icu_filter).
# Cross-building ICU needs a build of the same version for this machine first:
# its tools make the data.
build_icu() {
  local src="$1/source" prefix="$2" work="$3"
  local filter="$work/filter.json"
  icu_filter >"$filter"
  export ICU_DATA_FILTER_FILE="$filter"
  mkdir -p "$work/host" "$work/cross"
  (cd "$work/host" &&
    CFLAGS=-O2 CXXFLAGS=-O2 "$src/configure" --disable-tests --disable-samples --disable-extras --disable-icuio \
      --disable-layoutex --with-data-packaging=archive &&
    make -j "$jobs")
  (cd "$work/cross" &&
    CC=$triplet-gcc-posix CXX=$triplet-g++-posix AR=$triplet-gcc-ar-posix RANLIB=$triplet-gcc-ranlib-posix \
      CFLAGS=-O2 CXXFLAGS="-O2 -std=c++17" \
      "$src/configure" --host=$triplet --with-cross-build="$work/host" --prefix="$prefix" \
      --enable-static --disable-shared --with-data-packaging=static \
      --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools &&
    make -j "$jobs" && make install)
}

# What of ICU's data the program uses: character set converters (the text
# decoder), the UTS #46 mapping (host names), normalisation and the character
# properties (regular expressions, case mapping), the root locale. Locale data,
# collation, time zones, transliteration and break dictionaries are left out.
icu_filter() {
  cat <<'EOF'
{
  "localeFilter": { "filterType": "locale", "includelist": ["root"] },
  "featureFilters": {
    "brkitr_dictionaries": "exclude",
    "coll_tree": "exclude",
    "coll_ucadata": "exclude",
    "confusables": "exclude",
    "curr_tree": "exclude",
    "lang_tree": "exclude",
    "rbnf_tree": "exclude",
    "region_tree": "exclude",
    "translit": "exclude",
    "unit_tree": "exclude",
    "zone_tree": "exclude"
  }
}
EOF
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
