#!/usr/bin/env bash
# The shutdown probe with the real server clients among the first uses: random orders, the
# clients first used from the download tasks' thread, and an end that builds no client that was
# never used.
# usage: shutdown_probe_test.sh PROBE [RUNS]
set -uo pipefail
PROBE=$1
RUNS=${2:-20}
fail() { echo "FAIL: $*"; exit 1; }

for i in $(seq "$RUNS"); do
  out=$("$PROBE" --random-order --stop-ms 1000 2>&1) || fail "random run $i: $out"
done

out=$("$PROBE" --order db,r7625,clients,diskless,sync,tasks) || fail "$out"
[[ $out == *"ended: download tasks,catalogue sync,DisklessServers,server clients,CDBmgr,LocalGameDb" ]] ||
  fail "reverse first use: $out"
out=$("$PROBE" --order tasks,db) || fail "$out"
[[ $out == *"ended: download tasks,catalogue sync,"*"LocalGameDb" && $out == *DisklessServers* && $out == *CDBmgr* ]] ||
  fail "first used from the tasks' thread: $out"
out=$("$PROBE" --order db) || fail "$out"
[[ $out == *"ended: LocalGameDb" ]] || fail "nothing else used, nothing else built: $out"
echo "ok"
