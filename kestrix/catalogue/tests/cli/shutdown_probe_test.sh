#!/usr/bin/env bash
# The shutdown probe: RUNS random first-use orders, the fixed orders of interest, a catalogue
# sync that must be abandoned, and the version comparison.
# usage: shutdown_probe_test.sh PROBE [RUNS]
set -uo pipefail
PROBE=$1
RUNS=${2:-20}
fail() { echo "FAIL: $*"; exit 1; }

for i in $(seq "$RUNS"); do
  out=$("$PROBE" --random-order --stop-ms 1000 2>&1) || fail "random run $i: $out"
done

out=$("$PROBE" --order db,clients,sync,tasks) || fail "$out"
[[ $out == *"ended: download tasks,catalogue sync,server clients,LocalGameDb" ]] || fail "reverse first use: $out"
out=$("$PROBE" --order db) || fail "$out"
[[ $out == *"ended: LocalGameDb" ]] || fail "database only: $out"

start=$(date +%s%N)
out=$("$PROBE" --order tasks,db --blocked-sync --stop-ms 300 2>&1) || fail "blocked sync: $out"
[[ $out == *"catalogue sync abandoned"* && $out == *"ended: download tasks,catalogue sync,server clients,LocalGameDb" ]] ||
  fail "blocked sync: $out"
(( ($(date +%s%N) - start) / 1000000 < 4000 )) || fail "blocked sync took too long"

[[ $("$PROBE" --version 2025.10.1.1) == "IsGreaterThan23946 true" ]] || fail "numeric comparison"
[[ $("$PROBE" --version 2025.6.15.23946) == "IsGreaterThan23946 false" ]] || fail "equal version"
echo "ok"
