#!/usr/bin/env bash
# Runs clang-tidy over the project with warnings as errors: src/ under the
# root .clang-tidy, tests, tools, fuzz and bench under the lighter
# tests/clang-tidy.yaml. Needs a configured build directory (default: build)
# for its compile_commands.json. Only the files of this platform's build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first"; exit 1; }
jobs=$(nproc)
# The build may be GCC's: its own warning options are no clang's.
tidy() {
  xargs -r -n 1 -P "$jobs" clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option "$@"
}
ls src/*.cpp | grep -v -- -win32 | tidy
{ ls tests/*.cpp tools/*.cpp fuzz/*.cpp bench/*.cpp; echo tests/support/e2e.cpp tests/support/platform-posix.cpp | tr ' ' '\n'; } |
  tidy --config-file=tests/clang-tidy.yaml
echo "clang-tidy: no warnings"
