#!/usr/bin/env bash
# Builds the program and its tests warning-free, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${CMAKE_EXTRA:-} >/dev/null
if ! grep -Eq '^SIFTOUT_HAVE_GTEST:INTERNAL=(1|ON|TRUE)$' "$build/CMakeCache.txt"; then
  echo "scripts/test.sh: GoogleTest was not found, so no test can be built." >&2
  echo "Install it (Debian: apt-get install libgtest-dev) and run this script again." >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
