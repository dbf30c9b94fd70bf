#!/usr/bin/env bash
# Installs, only when missing, what the Windows build needs: the mingw-w64 cross compiler, NSIS,
# wine, and the libraries that Debian ships only as source for this target, cross-built from
# Debian's own source packages:
#   libcurl  (Schannel for TLS, zlib from libz-mingw-w64-dev, static, nothing else)
#   OpenSSL  (static libraries only: HTTPS in Qt's network module)      } with --client only:
#   Qt 5     (qtbase, static: Core, Gui, Widgets, Network, Test;         } the client's build,
#            windows + offscreen platforms)                              } half an hour cold
#   googletest (from /usr/src/googletest)
#   cpp-httplib in its header-only form (the test servers)
# They go to $TARVO_WINDOWS_CACHE (default /var/cache/tarvosync/mingw64), one folder per
# version, so a second run on the same machine builds nothing. Prints the prefix to use as
# TARVO_WINDOWS_PREFIX on its last line. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
client=0
[[ "${1:-}" == --client ]] && client=1
root=$PWD
cache=${TARVO_WINDOWS_CACHE:-/var/cache/tarvosync/mingw64}
recipe=1  # bump when a build recipe below changes
host=x86_64-w64-mingw32
jobs=$(nproc)  # every core: on a machine of many the cold builds take minutes, not an hour
export CC=$host-gcc-posix CXX=$host-g++-posix

# fonts-wine: wine's own fonts (Marlett: the caption buttons); fonts-dejavu-extra: DejaVu Sans
# Condensed, which stands in for wine's Tahoma in the Windows screenshots (e2e/windows/wine.sh).
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 fonts-wine fonts-dejavu-extra dpkg-dev
  googletest nsis libcpp-httplib-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source packages come from the archive the machine already uses: the same entries as
# debian.sources, as deb-src.
src_list=/etc/apt/sources.list.d/tarvosync-src.sources
ensure_sources() {
  if [[ ! -f $src_list ]]; then
    echo "setup: adding deb-src entries for Debian's source packages" >&2
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src_list"
    apt-get update -qq
  fi
}
source_version() {  # the newest source version apt knows, or empty
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}
source_versions() {  # every source version apt knows, newest first
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -Vr | uniq
}
# unpack <package> <version> <folder>: Debian's source, patches applied, into <folder>.
unpack() {
  (cd "$work" && apt-get source -qq --download-only "$1=$2" >/dev/null 2>&1 &&
    dpkg-source -x "$(ls "$1"_*"${2#*:}".dsc | head -n 1)" "$3" >/dev/null 2>&1)
}
# pick_built <package> <name> <recipe>: the folder of the newest version already built, if any.
pick_built() {
  local v
  for v in $(source_versions "$1"); do
    if [[ -f $cache/$2-$v-r$3/.complete ]]; then
      echo "$cache/$2-$v-r$3"
      return
    fi
  done
}
# fetch_newest <package> <folder>: unpacks the newest version the archive still serves (a
# security update may list a version whose files are gone) and prints that version.
fetch_newest() {
  local v
  for v in $(source_versions "$1"); do
    rm -rf "${work:?}/$2" "$work/$1"_*
    if unpack "$1" "$v" "$2"; then
      echo "$v"
      return
    fi
    echo "setup: $1 $v is not served by the archive, trying an older one" >&2
  done
  echo "setup: no source of $1 could be fetched" >&2
  return 1
}
ensure_sources
curl_version=$(source_version curl)
httplib_version=$(source_version cpp-httplib)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
if [[ -z $curl_version || -z $httplib_version ]]; then
  apt-get update -qq
  curl_version=$(source_version curl)
  httplib_version=$(source_version cpp-httplib)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# libcurl: only HTTP(S) is used; every other protocol is left out, which also shortens configure.
curl_prefix=$cache/curl-$curl_version-r$recipe
if [[ ! -f $curl_prefix/.complete ]]; then
  echo "setup: cross-building libcurl $curl_version for Windows (a few minutes, once)" >&2
  (cd "$work" && apt-get source -qq --download-only "curl=$curl_version" >/dev/null &&
    dpkg-source -x curl_*.dsc curl >/dev/null)
  (cd "$work/curl" && ./configure -q --host=$host --prefix="$curl_prefix" \
    --with-schannel --without-openssl --with-zlib --disable-shared --enable-static \
    --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 \
    --without-librtmp --without-libssh2 --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher \
    --disable-mqtt --disable-ftp --disable-file --disable-manual --disable-docs \
    >/dev/null &&
    make -s -j"$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
    make -s -C include install >/dev/null)
  touch "$curl_prefix/.complete"
fi

gtest_prefix=$cache/googletest-$gtest_version-r$recipe
if [[ ! -f $gtest_prefix/.complete ]]; then
  echo "setup: cross-building GoogleTest $gtest_version for Windows" >&2
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/gtest" -j"$jobs" >/dev/null
  cmake --install "$work/gtest" >/dev/null
  touch "$gtest_prefix/.complete"
fi

# Debian's binary package splits cpp-httplib into a compiled library; the original single
# header (declarations and definitions) is in its source package.
httplib_prefix=$cache/cpp-httplib-$httplib_version-r$recipe
if [[ ! -f $httplib_prefix/.complete ]]; then
  echo "setup: unpacking cpp-httplib $httplib_version (header-only form)" >&2
  (cd "$work" && apt-get source -qq --download-only "cpp-httplib=$httplib_version" >/dev/null &&
    dpkg-source -x cpp-httplib_*.dsc httplib >/dev/null)
  mkdir -p "$httplib_prefix/include"
  cp "$work/httplib/httplib.h" "$httplib_prefix/include/"
  touch "$httplib_prefix/.complete"
fi

# The cross tools under the names that OpenSSL's and qmake's cross-compile prefixes expect, the
# compilers being the POSIX-thread ones so that every library shares one thread model.
tools=$cache/tools-r1
if [[ ! -f $tools/.complete ]]; then
  mkdir -p "$tools"
  for t in gcc g++; do ln -sfn "$(command -v $host-$t-posix)" "$tools/$host-$t"; done
  for t in ar ranlib windres strip objcopy nm ld dlltool as; do
    ln -sfn "$(command -v $host-$t)" "$tools/$host-$t"
  done
  touch "$tools/.complete"
fi

if ((client)); then
  # OpenSSL: static libraries only, for HTTPS in Qt's network module (the programs and tests
  # are never linked against its command-line tool).
  openssl_recipe=1
  openssl_prefix=$(pick_built openssl openssl $openssl_recipe)
  if [[ -z $openssl_prefix ]]; then
    openssl_version=$(fetch_newest openssl openssl)
    openssl_prefix=$cache/openssl-$openssl_version-r$openssl_recipe
    echo "setup: cross-building OpenSSL $openssl_version for Windows (several minutes, once)" >&2
    (cd "$work/openssl" && env -u CC -u CXX ./Configure mingw64 no-shared no-tests \
      no-legacy no-engine no-module --cross-compile-prefix="$tools/$host-" \
      --prefix="$openssl_prefix" --libdir=lib >/dev/null &&
      nice make -s -j"$jobs" build_libs >/dev/null && make -s install_dev >/dev/null)
    touch "$openssl_prefix/.complete"
  fi

  # Qt 5: qtbase only, static, and only what the client uses. Each module or plugin left out
  # here is minutes of a cold build.
  qt_recipe=1
  qt_prefix=$(pick_built qtbase-opensource-src qt $qt_recipe)
  if [[ -z $qt_prefix ]]; then
    # The build happens in a folder of the cache kept until Qt is installed, so that an
    # interrupted cold build (a closed terminal, a CI time limit) goes on where it stopped.
    qt_work=$(ls -d "$cache"/work/qt-*-r$qt_recipe 2>/dev/null | sort -V | tail -n 1 || true)
    if [[ -z $qt_work || ! -f $qt_work/configured ]]; then
      rm -rf "$cache/work"
      qt_version=$(fetch_newest qtbase-opensource-src qtbase)
      qt_work=$cache/work/qt-$qt_version-r$qt_recipe
      mkdir -p "$qt_work/qt-build"
      mv "$work/qtbase" "$qt_work/qtbase"
      echo "setup: cross-building Qt $qt_version for Windows (half an hour on two cores, once)" >&2
      # -no-feature-tabletevent: Debian's source has no wintab (its licence is not free).
      (cd "$qt_work/qt-build" && env -u CC -u CXX ../qtbase/configure -xplatform win32-g++ \
        -device-option CROSS_COMPILE="$tools/$host-" -prefix "$cache/qt-$qt_version-r$qt_recipe" \
        -release -static -static-runtime -opensource -confirm-license \
        -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
        -no-sql-sqlite -no-sql-odbc -no-feature-sql -no-feature-xml -no-feature-concurrent \
        -no-feature-printer -no-feature-direct2d -no-feature-vnc -no-feature-bearermanagement \
        -no-feature-tabletevent -no-feature-vulkan \
        -openssl-linked -I "$openssl_prefix/include" -L "$openssl_prefix/lib" \
        OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32" >"$qt_work/configure.log" 2>&1 ||
        { tail -n 40 "$qt_work/configure.log" >&2; exit 1; })
      touch "$qt_work/configured"
    else
      echo "setup: going on with the Qt build in $qt_work" >&2
    fi
    qt_version=${qt_work##*/qt-}
    qt_version=${qt_version%-r$qt_recipe}
    qt_prefix=$cache/qt-$qt_version-r$qt_recipe
    (cd "$qt_work/qt-build" && nice make -s -j"$jobs" >>"$qt_work/make.log" 2>&1 ||
      { tail -n 40 "$qt_work/make.log" >&2; exit 1; })
    (cd "$qt_work/qt-build" && make -s install >/dev/null)
    touch "$qt_prefix/.complete"
    rm -rf "$cache/work"
  fi
fi

# One prefix for the build: links to the versioned folders, plus the header-only JSON library.
prefix=$cache/current
mkdir -p "$prefix/include"
ln -sfn "$curl_prefix" "$prefix/curl"
ln -sfn "$gtest_prefix" "$prefix/googletest"
if ((client)); then
  ln -sfn "$openssl_prefix" "$prefix/openssl"
  ln -sfn "$qt_prefix" "$prefix/qt"
fi
ln -sfn "$httplib_prefix/include/httplib.h" "$prefix/include/httplib.h"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
echo "$prefix"
