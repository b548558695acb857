#!/usr/bin/env bash
# srvtool engine DIR over a fresh install tree: the settings it reads, the files it writes, the
# node id kept at the next start, and a tree whose database cannot be opened.
set -euo pipefail
BIN=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export KX_TIMING_FILE=$T/timing.ini
printf '[swarmelsrv]\nliveLogGate=kx-srvtool-engine-test\nliveLogPort=9\n' > "$KX_TIMING_FILE"

H=$T/home
mkdir -p "$H/appdata/conf"
# Tracker record: flags 0/0 (both on), L = 26, the text "Tracker.Test:1000|ab|t2:0:0".
record=$( { printf '\x00\x00\x1c\x00\x00\x00\x00\x00'; printf 'Tracker.Test:1000|ab|t2:0:0\0'; } | base64 -w0)
printf '<corvane><download connections="0" bandwidth="10"></download><upload connections="10" bandwidth="2048"></upload>
<tracker default_udp_port="5000"><t settings="%s"></t></tracker><options lan_free="0"></options></corvane>' \
  "$record" > "$H/appdata/conf/p2pconfig.xml"
printf '[peers]\n66=127.0.0.5:9000\n0=127.0.0.6\n[conntypes]\nmaxconnecting=100\nlocal_limits=7\n' \
  > "$H/appdata/conf/peers.ini"

out=$("$BIN/srvtool" engine "$H")
echo "$out"
node=$(sed -n 's/^node //p' <<< "$out")
[ -n "$node" ] && [ "$node" -gt 4294967295 ] || fail "node id: $node"
grep -qx "limits download 1 upload 64 per-node 1 receive-rate 10485760 send-rate 2097152 maxconnecting 32" <<< "$out" \
  || fail "limits"
grep -qx "mode 3 security 1 interval 0" <<< "$out" || fail "mode"
grep -qx "tracker t2:28788:5000 peers -68 seed -85" <<< "$out" || fail "tracker t2"
grep -qx "tracker tracker.test:1000:5000 peers -68 seed -85" <<< "$out" || fail "tracker tracker.test"
[ "$(grep -c '^tracker ' <<< "$out")" = 2 ] || fail "tracker count"
grep -qx "fixed-peer 66 127.0.0.5:9000" <<< "$out" || fail "fixed peer"
[ "$(grep -c '^fixed-peer ' <<< "$out")" = 1 ] || fail "fixed peer count"
grep -qx "folders 0" <<< "$out" || fail "folders"
head -c 41 "$H/appdata/conf/p2pconfig.xml" | cmp - <(printf '\xEF\xBB\xBF<?xml version="1.0" encoding="utf-8"?>') \
  || fail "p2pconfig.xml head"
grep -q "pid=\"$node\"" "$H/appdata/conf/p2pconfig.xml" || fail "pid not written"
grep -qi '^LOCAL_PORT=9927' "$H/appdata/conf/vnet.ini" || fail "vnet.ini: $(cat "$H/appdata/conf/vnet.ini")"
[ -s "$H/appdata/swarmelsrv.fdb" ] || [ -e "$H/appdata/swarmelsrv.fdb" ] || fail "no database"
iconv -f UTF-16LE -t UTF-8 "$H/appdata/temp/swarmelsrv.log" | grep -q "swarmelsrv64 exit." || fail "ring log"

out2=$("$BIN/srvtool" engine "$H")
[ "$(sed -n 's/^node //p' <<< "$out2")" = "$node" ] || fail "node id changed at the next start"

rm "$H/appdata/swarmelsrv.fdb"
mkdir "$H/appdata/swarmelsrv.fdb"
"$BIN/srvtool" engine "$H" > /dev/null 2> "$T/err" && fail "start without a database succeeded"
grep -q "error 1065" "$T/err" || fail "database failure: $(cat "$T/err")"
echo "srvtool engine: ok"
