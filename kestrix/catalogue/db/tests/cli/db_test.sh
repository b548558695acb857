#!/usr/bin/env bash
# kxtool db/dbkey/md5 end to end, with the file format checked by an independent reader.
set -euo pipefail
KX=$1
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$KX" --datadir "$T" db columns > "$T/columns"
[ "$(wc -l < "$T/columns")" -eq 22 ] || fail "expected 22 columns"
[ "$(head -1 "$T/columns")" = GID ] && [ "$(tail -1 "$T/columns")" = cleardir ] || fail "column order"

[ "$("$KX" --datadir "$T" db exec "insert into tGameList(GID,gname) values(1,'UNIQUEMARK')")" = 1 ] \
  || fail "insert count"
! grep -q UNIQUEMARK "$T/kestrix.dat" || fail "plaintext in the file"
[ "$(od -An -tu1 -j20 -N1 "$T/kestrix.dat" | tr -d ' ')" = 32 ] || fail "byte 20 is not 32"
[ "$("$KX" --datadir "$T" db query "select gid,gname,null from tGameList")" = "1|UNIQUEMARK|" ] \
  || fail "query output"
[ "$("$KX" --datadir "$T" db exec "update tGameList set status=2 where gid=99")" = 0 ] \
  || fail "update of no row"
if "$KX" --datadir "$T" --key-text OTHERKEYTEXT00001 db query "select count(*) from tGameList" 2> "$T/err"; then
  fail "another key text read the file"
fi
grep -q "check db table error, code: 26, desc: UNKNOWN_ERROR\[26\]: file is not a database" "$T/err" \
  || fail "wrong-key log line"

# The page format, read by an independent implementation, then by the sqlite3 shell.
python3 "$HERE/decrypt_db.py" "$T/kestrix.dat" "$("$KX" dbkey)" > "$T/plain.db" || fail "decrypt"
[ "$(sqlite3 "$T/plain.db" "select gname from tGameList")" = UNIQUEMARK ] || fail "decrypted content"

expected=$(python3 -c "import base64,hashlib;print(hashlib.md5(base64.b64encode(b'ABCDEFGHIJKLMNOPQ')).hexdigest()[:16].encode('utf-16-le').hex())")
[ "$("$KX" dbkey --text ABCDEFGHIJKLMNOPQ)" = "$expected" ] || fail "dbkey"

head -c 3000001 /dev/urandom > "$T/m.bin"
[ "$("$KX" md5 "$T/m.bin")" = "$(md5sum "$T/m.bin" | cut -d' ' -f1)" ] || fail "md5"
if "$KX" md5 "$T/missing" 2> /dev/null; then fail "md5 of a missing file succeeded"; fi
echo ok
