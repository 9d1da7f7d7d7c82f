#!/usr/bin/env bash
# Builds GoogleTest for Windows from Debian's source package (googletest, in
# /usr/src/googletest) with the MinGW-w64 cross compiler, and installs it in
# build-windows-gtest/install, where the windows preset looks for it.
set -euo pipefail
cd "$(dirname "$0")/.."
src=${1:-/usr/src/googletest}
prefix="$PWD/build-windows-gtest/install"
if [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  exit 0
fi
cmake -S "$src" -B build-windows-gtest/build \
  --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
cmake --build build-windows-gtest/build -j "$(nproc)"
cmake --install build-windows-gtest/build
