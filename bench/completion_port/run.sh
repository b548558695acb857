#!/usr/bin/env bash
# Completion-port post/get throughput beside a plain std::mutex + std::deque + condition-variable
# queue measured in the same run (the "Baseline" rows).
set -euo pipefail
BUILD=$(realpath "${1:-build}")
BIN="$BUILD/bin/bench_completion_port"
[ -x "$BIN" ] || { echo "missing $BIN (build first)"; exit 1; }
"$BIN" --benchmark_min_time=0.3 --benchmark_counters_tabular=true
