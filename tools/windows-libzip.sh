#!/usr/bin/env bash
# Builds libzip for Windows from Debian's source package (libzip), static,
# with zlib from libz-mingw-w64-dev and every optional part off (no other
# compression, no encryption, no tools), with the MinGW-w64 cross compiler,
# and installs it in build-windows-libzip/install, where the windows preset
# looks for it. Debian's sources must be listed for apt-get source: where
# they are not, an entry for the sources the system already uses is added.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="$PWD/build-windows-libzip/install"
if [ -f "$prefix/lib/cmake/libzip/libzip-config.cmake" ]; then
  exit 0
fi
work="$PWD/build-windows-libzip"
mkdir -p "$work/src"
if ! ls "$work"/src/libzip_*.orig.tar.* >/dev/null 2>&1; then
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $sudo tee /etc/apt/sources.list.d/vorndal-deb-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        $sudo tee /etc/apt/sources.list.d/vorndal-deb-src.list >/dev/null
    fi
    $sudo apt-get update
  fi
  (cd "$work/src" && apt-get source --download-only libzip)
fi
rm -rf "$work/libzip"
mkdir -p "$work/libzip"
tar -xf "$work"/src/libzip_*.orig.tar.* -C "$work/libzip" --strip-components=1
cmake -S "$work/libzip" -B "$work/build" \
  --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
cmake --build "$work/build" -j "$(nproc)"
cmake --install "$work/build"
