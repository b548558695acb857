#!/usr/bin/env bash
# The moves across file systems against a real tmpfs: game disk E is a tmpfs mounted in a private
# user and mount namespace, D lies on the test's own disk. Skipped (77) where namespaces are not
# permitted. Usage: move_across_tmpfs.sh <kx_ui_gamefolders_tests>
set -euo pipefail
BIN=$1
if [ "${2:-}" != inside ]; then
  unshare -rm true 2> /dev/null || { echo "no user namespaces: skipped"; exit 77; }
  exec unshare -rm bash "$0" "$BIN" inside
fi
T=$(mktemp -d)
trap 'umount "$T/small" 2> /dev/null || true; umount "$T/big" 2> /dev/null || true; rm -rf "$T"' EXIT
mkdir "$T/big" "$T/small"
mount -t tmpfs -o size=64m tmpfs "$T/big"
mount -t tmpfs -o size=1m tmpfs "$T/small"
out=$(KX_TEST_TMPFS=$T/big KX_TEST_SMALL_TMPFS=$T/small "$BIN" --gtest_filter='folder_move.*:move_command.*' 2>&1) || { echo "$out"; exit 1; }
if grep -q '^\[  SKIPPED \]' <<< "$out"; then echo "$out"; echo "FAIL: a move test found no second file system" >&2; exit 1; fi
grep '^\[  PASSED  \]' <<< "$out"
