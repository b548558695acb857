#!/usr/bin/env bash
# Completion-port post/get throughput beside a plain std::mutex + std::deque + condition-variable
# queue measured in the same run (the "Baseline" rows).
source "$(dirname "$0")/../lib.sh" "$@"
BIN="$BUILD/bin/bench_completion_port"
need_built "$BIN"
"$BIN" --benchmark_min_time=0.3 --benchmark_counters_tabular=true
