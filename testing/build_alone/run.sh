#!/usr/bin/env bash
# run.sh SOURCE SCRATCH JOBS "TARGET..." CMAKE_ARGS...
# Configures SCRATCH from SOURCE with CMAKE_ARGS (once), then for each target: removes every
# program, library and install tree (dist/) the scratch build made before, builds the target
# alone and runs it. Fails when any target does not build or its tests fail, naming each.
set -uo pipefail
source_dir=$1 scratch=$2 jobs=$3 targets=$4
shift 4

log_dir=$scratch/alone-logs
mkdir -p "$log_dir"
if [ ! -f "$scratch/CMakeCache.txt" ]; then
  if ! cmake -S "$source_dir" -B "$scratch" "$@" >"$log_dir/configure.log" 2>&1; then
    echo "FAIL: configure of the scratch build $scratch"
    tail -n 40 "$log_dir/configure.log"
    exit 1
  fi
fi

status=0
for target in ${targets//;/ }; do  # a CMake list or words
  # Nothing built for an earlier target (or an earlier run) may serve this one.
  rm -rf "$scratch/bin" "$scratch/lib" "$scratch/dist"
  if ! cmake --build "$scratch" --target "$target" -j "$jobs" >"$log_dir/$target.build.log" 2>&1; then
    echo "FAIL: $target does not build alone"
    tail -n 40 "$log_dir/$target.build.log"
    status=1
    continue
  fi
  if ! "$scratch/bin/$target" --gtest_brief=1 >"$log_dir/$target.run.log" 2>&1; then
    echo "FAIL: $target built alone fails its tests (a program it runs is not among its dependencies?)"
    grep -E '^\[  FAILED  \]|Failure|run.code' "$log_dir/$target.run.log" | head -n 40
    status=1
    continue
  fi
  echo "ok: $target built alone passes"
done
exit $status
