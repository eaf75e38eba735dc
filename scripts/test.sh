#!/usr/bin/env bash
# Builds the program and its tests warning-free, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${CMAKE_EXTRA:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
