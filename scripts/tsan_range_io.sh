#!/usr/bin/env bash
# Builds the file-store tests with ThreadSanitizer in their own tree and runs the range I/O
# tests (the peer loop, the write-behind thread, the descriptor-limit run). Any data race fails.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-tsan}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DSANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD" -j "$(nproc)" --target swarmelcore_folder_tests
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$BUILD/bin/swarmelcore_folder_tests" --gtest_filter='RangeIo.*'
