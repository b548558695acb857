#!/usr/bin/env bash
# srvtool fdb dump, xml and peers over the fixtures of the fuzz corpora.
set -euo pipefail
BIN=$1
SRC=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$BIN/srvtool" fdb dump "$SRC/swarmelsrv/store/fuzz/corpus/mixed.fdb")
expected="slot 0 folder 01010101010101010101010101010101 content 02020202020202020202020202020202 status 3 last 2 priority 200 mode 1 owner 0x004d4152564f4c44 root /srv/games/d/g1
live 1 free 3 next 8192"
[ "$out" = "$expected" ] || fail "fdb dump gave: $out"
"$BIN/srvtool" fdb dump "$T/missing.fdb" 2> "$T/err" && fail "dump of a missing file succeeded"
grep -q "error 2" "$T/err" || fail "missing file: $(cat "$T/err")"
[ ! -e "$T/missing.fdb" ] || fail "dump created the file"

out=$("$BIN/srvtool" xml "$SRC/swarmelsrv/settings/fuzz/corpus/xml/quirks.xml" --rewrite "$T/out.xml")
# y='n' is no attribute (apostrophes delimit nothing); lists print in the order they are kept.
expected=$(cat <<'TXT'
result 0
<a> x="1&2" text "text"
  <c>
    <d> e="<>"'"
  <b>
TXT
)
[ "$out" = "$expected" ] || fail "xml gave: $out"
printf '\xEF\xBB\xBF<?xml version="1.0" encoding="utf-8"?><a x="1&amp;2">text<c><d e="&lt;&gt;&quot;&apos;"></d></c><b></b></a>' > "$T/expected.xml"
cmp "$T/out.xml" "$T/expected.xml" || fail "rewritten document differs: $(cat "$T/out.xml")"

printf '[PEERS]\r\n1001=10.0.0.5:9000 ; office\r\n[peers]\r\n1001=10.0.0.7\r\n' > "$T/peers.ini"
out=$("$BIN/srvtool" peers "$T/peers.ini")
[ "$out" = "$(printf 'result 0\n[PEERS]\n1001=10.0.0.7')" ] || fail "peers gave: $out"
echo ok
