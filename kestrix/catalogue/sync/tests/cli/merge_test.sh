#!/usr/bin/env bash
# kxtool merge: a catalogue document into the local game database, twice (insert, then update).
set -euo pipefail
KX=$1
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
DOC=$HERE/../data/catalogue_small.xml

rows() { "$KX" --datadir "$T" db query "select gid||':'||status||':'||gname from tGameList order by gid"; }

[ "$("$KX" --datadir "$T" merge "$DOC")" = "flush data success 0 rows" ] || fail "insert: result line"
# 9001 is withdrawn and never added.
[ "$(rows)" = "$(printf '12:0:\n8006:0:英雄联盟\n9002:0:')" ] || fail "insert: rows"

# A downloaded game whose catalogue version (31) is ahead of the disk's (1) waits for an update.
"$KX" --datadir "$T" db exec "update tGameList set status=1, svrver=1, gname='old' where gid=8006" > /dev/null
[ "$("$KX" --datadir "$T" merge "$DOC")" = "flush data success 0 rows" ] || fail "update: result line"
[ "$(rows)" = "$(printf '12:0:\n8006:3:英雄联盟\n9002:0:')" ] || fail "update: rows"

printf '<doc V="1"><game I="1">' > "$T/bad.xml"
if "$KX" --datadir "$T" merge "$T/bad.xml" 2> "$T/err"; then fail "a broken document merged"; fi
grep -q "parse gamelist xml error" "$T/err" || fail "parse error line"
