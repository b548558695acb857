#!/usr/bin/env bash
# srvtool rpc end to end: activation of the folder manager in a temporary install folder with its
# own service-manager store and runtime folder; the local server it starts ends by itself.
set -euo pipefail
BIN=${1:?usage: rpc.sh BIN_DIR}
WORK=$(mktemp -d)
RUN=$(mktemp -d /tmp/kxrpc-sh-XXXXXX)  # short: socket addresses are limited
cleanup() { rm -rf "$WORK" "$RUN"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export KX_SERVICE_ROOT=$WORK/store XDG_RUNTIME_DIR=$RUN KX_TIMING_FILE=$WORK/timing.ini
printf '[swarmelsrv]\nshutdownTimeoutMs=200\nshutdownPauseMs=50\n' >"$KX_TIMING_FILE"
mkdir -p "$WORK/home"
cp "$BIN/swarmelsrv" "$WORK/home/"

out=$("$BIN/srvtool" rpc --store "$WORK/store" last-change) && fail "activation without a class record succeeded"
[[ $out == "activation hr=0x80040154" ]] || fail "unregistered: $out"

"$WORK/home/swarmelsrv" -RegServer || fail "-RegServer"
out=$("$BIN/srvtool" rpc --store "$WORK/store" last-change) || fail "last-change: $out"
[[ $out == "hr=0x00000000 change=0" ]] || fail "last-change: $out"
out=$("$BIN/srvtool" --store "$WORK/store" rpc stop-engine) || fail "stop-engine: $out"
[[ $out == "hr=0x00000003" ]] || fail "stop-engine: $out"
out=$("$BIN/srvtool" rpc --store "$WORK/store" last-change) && fail "last-change after the stop succeeded"
[[ $out == "hr=0x00000015" ]] || fail "last-change after the stop: $out"
"$BIN/srvtool" rpc --store "$WORK/store" --start-timeout 0 last-change 2>/dev/null && fail "a time-out of 0 was taken"

# The local server ends by itself once its last client is gone.
for _ in $(seq 200); do
  [[ -S $(ls "$RUN"/*.sock 2>/dev/null | head -1) ]] || break
  sleep 0.05
done
ls "$RUN"/*.sock >/dev/null 2>&1 && fail "the local server did not end"
echo "srvtool rpc: ok"
