#!/usr/bin/env bash
# Runs every benchmark: bench/<name>/run.sh BUILD_DIR. Each prints its figure beside the
# outside anchor it measured in the same run.
set -uo pipefail
BUILD=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
status=0
for b in bench/*/run.sh; do
  [ -f "$b" ] || continue
  echo "== $(basename "$(dirname "$b")")"
  bash "$b" "$BUILD" || { echo "FAILED: $b"; status=1; }
done
exit $status
