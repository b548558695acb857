#!/usr/bin/env bash
# The system's main job on embedded defaults, as far as the system stands today.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
for s in scripts/run.d/*.sh; do
  [ -f "$s" ] || continue
  bash "$s" "$BUILD"
done
