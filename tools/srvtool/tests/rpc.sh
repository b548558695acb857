#!/usr/bin/env bash
# srvtool rpc end to end: activation of the folder manager in a temporary install folder with its
# own service-manager store and runtime folder, in a private network; the local server it starts
# ends by itself. Skipped (77) where namespaces are not permitted.
set -euo pipefail
BIN=${1:?usage: rpc.sh BIN_DIR}
source "$(dirname "$0")/../../../testing/e2e/lib.sh"
e2e_private_network "$0" "$BIN"
WORK=$(mktemp -d)
RUN=$(mktemp -d /tmp/kxrpc-sh-XXXXXX)  # short: socket addresses are limited
HOLDER=
cleanup() {
  if [[ -n $HOLDER ]]; then kill "$HOLDER" 2>/dev/null || true; fi
  rm -rf "$WORK" "$RUN"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export KX_SERVICE_ROOT=$WORK/store XDG_RUNTIME_DIR=$RUN KX_TIMING_FILE=$WORK/timing.ini
printf '[swarmelsrv]\nshutdownTimeoutMs=200\nshutdownPauseMs=50\n' >"$KX_TIMING_FILE"
mkdir -p "$WORK/home/appdata/conf"
cp "$BIN/swarmelsrv" "$WORK/home/"
# The network is this script's own: a fixed port.
PORT=9927
printf '[NET]\nLOCAL_PORT=%s\nSUPERNODE=%s\n' "$PORT" "$PORT" >"$WORK/home/appdata/conf/vnet.ini"

out=$("$BIN/srvtool" rpc --store "$WORK/store" last-change) && fail "activation without a class record succeeded"
[[ $out == "activation hr=0x80040154" ]] || fail "unregistered: $out"

"$WORK/home/swarmelsrv" -RegServer || fail "-RegServer"
# The local server ends 200 ms after its last client, and a server started while the last one
# ends waits only 50 ms for it: a watching client holds the first server through every call
# below, so that a slow start of the next call on a loaded machine meets the same server.
"$BIN/srvtool" rpc --store "$WORK/store" progress holder --watch --interval-ms 100 >"$WORK/holder.out" 2>&1 &
HOLDER=$!
for _ in $(seq 600); do [[ -s $WORK/holder.out ]] && break; sleep 0.05; done
[[ -s $WORK/holder.out ]] || fail "the watching client never answered"
out=$("$BIN/srvtool" rpc --store "$WORK/store" last-change) || fail "last-change: $out"
[[ $out == $'hr=0x00000000\nchange=1' ]] || fail "last-change: $out"
rpc() { "$BIN/srvtool" rpc --store "$WORK/store" "$@"; }
# One sub-command per method, against the engine's folder store.
out=$(rpc add-folder A cA /games/Alpha --total 1 --priority 3 --download /dl/alpha) || fail "add-folder: $out"
out=$(rpc status A) || fail "status: $out"
[[ $out == *"status=0x00030004"* ]] || fail "status: $out"
out=$(rpc add-folder A2 cA2 /GAMES/alpha) && fail "a second root (A-Z folded) was added"
[[ $out == "hr=0x000000B7" ]] || fail "183: $out"
out=$(rpc add-folder B cB /games/Beta --total 5) || fail "add-folder B $out"
out=$(rpc add-folder C cC /games/Gamma --total 0) || fail "add-folder C $out"
out=$(rpc info --root /games/alpha) || fail "info: $out"
grep -q '^used=160 allocated=2008$' <<<"$out" || fail "info block size: $out"
grep -q '^folder_id=41000000000000000000000000000000 ' <<<"$out" || fail "info id: $out"
grep -q '^root=/games/Alpha$' <<<"$out" || fail "info root: $out"
grep -q '^download_path=/dl/alpha$' <<<"$out" || fail "info download path: $out"
out=$(rpc info --id nobody) && fail "info of an unknown folder succeeded"
[[ $out == "hr=0x00000002" ]] || fail "info unknown: $out"
out=$(rpc list) || fail "list: $out"
grep -q '^count=1 ' <<<"$out" || fail "list leaves out completed folders: $(echo "$out" | head -3)"
out=$(rpc list --all 1) || fail "list --all: $out"
grep -q '^count=3 ' <<<"$out" || fail "list --all: $out"
out=$(rpc begin B --total 10 --update 5 --mode 4) || fail "begin $out"
rpc stop B >/dev/null && rpc restart B >/dev/null && rpc end B >/dev/null || fail "stop/restart/end"
out=$(rpc restart nobody) && fail "restart of an unknown folder succeeded"
[[ $out == "hr=0x00000002" ]] || fail "restart unknown: $out"
rpc stop nobody >/dev/null || fail "stop of an unknown folder must succeed"
out=$(rpc progress nobody) && fail "progress of a folder the download thread does not know succeeded"
[[ $out == hr=0x00000002* ]] || fail "progress: $out"
# Watching goes on while the engine answers, one line per call, each with its result.
out=$(rpc progress nobody --watch --interval-ms 10 --count 3) && fail "a watch that only saw 2 succeeded"
[[ $(grep -c '^hr=0x00000002 total_bytes=0 bytes_transferred=0 ' <<<"$out") == 3 ]] || fail "progress --watch: $out"
rpc status A --watch >/dev/null 2>&1 && fail "--watch was taken by another call than progress"
out=$(rpc limits 0x76543210 5000) || fail "limits: $out"
out=$(rpc conninfo) || fail "conninfo: $out"
grep -q 'receive_rate_limit=0 send_rate_limit=4194304 ' <<<"$out" || fail "conninfo limits: $out"
grep -q '^record=[0-9a-f]\{192\}$' <<<"$out" || fail "conninfo record: $out"
out=$(rpc port-test "$PORT") && fail "port-test without an address succeeded"
[[ $out == $'hr=0x000004D2\nmessage=portmapping not unreachable.' ]] || fail "port-test: $out"
rpc remove --id A --root /games/beta --content cC >/dev/null || fail "remove"
out=$(rpc list --all 1) || fail "list after remove: $out"
[[ $out == $'hr=0x00000000\ncount=0 allocated=0' ]] || fail "remove left folders: $out"
rc=0; rpc bogus 2>/dev/null || rc=$?
[[ $rc == 2 ]] || fail "an unknown sub-command is not a usage error ($rc)"

out=$("$BIN/srvtool" --store "$WORK/store" rpc stop-engine) || fail "stop-engine: $out"
[[ $out == "hr=0x00000003" ]] || fail "stop-engine: $out"
out=$("$BIN/srvtool" rpc --store "$WORK/store" last-change) && fail "last-change after the stop succeeded"
[[ $out == "hr=0x00000015" ]] || fail "last-change after the stop: $out"
"$BIN/srvtool" rpc --store "$WORK/store" --start-timeout 0 last-change 2>/dev/null && fail "a time-out of 0 was taken"

# The local server ends by itself once its last client is gone.
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null || true
HOLDER=
for _ in $(seq 600); do
  [[ -S $(ls "$RUN"/*.sock 2>/dev/null | head -1) ]] || break
  sleep 0.05
done
ls "$RUN"/*.sock >/dev/null 2>&1 && fail "the local server did not end"
echo "srvtool rpc: ok"
