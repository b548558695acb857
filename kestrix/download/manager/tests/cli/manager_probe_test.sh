#!/usr/bin/env bash
# The shutdown probe with the download task manager: random first-use orders, and the manager
# built first and last, always ended at the download-tasks stage before the catalogue sync.
# usage: manager_probe_test.sh PROBE [RUNS]
set -uo pipefail
PROBE=$1
RUNS=${2:-20}
fail() { echo "FAIL: $*"; exit 1; }

for i in $(seq "$RUNS"); do
  out=$("$PROBE" --random-order --stop-ms 1000 2>&1) || fail "random run $i: $out"
done
for order in manager,db,clients,sync,tasks db,clients,sync,tasks,manager tasks,manager; do
  out=$("$PROBE" --order "$order" 2>&1) || fail "$order: $out"
  [[ $out == *"ended: "*"download task manager"*"catalogue sync,server clients,LocalGameDb"* ]] || fail "$order: $out"
done
echo "ok"
