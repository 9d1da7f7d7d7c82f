#!/usr/bin/env bash
# Builds the Debian package, build-deb/vorndal_<version>_amd64.deb, with the
# compiler and linker flags Debian builds its own packages with (fortify,
# stack protector, relro, bind now, PIE), and without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DVORNDAL_DEB=ON "$@"
cmake --build build-deb -j "$(nproc)"
(cd build-deb && rm -f ./*.deb && cpack -G DEB)
