#!/usr/bin/env bash
# kxtool game delete|move|change-disk on a data folder of its own: game disks D and E mapped to
# folders in it, a real kestrix.dat, no engine bound (its steps fail as the program's would).
set -euo pipefail
KX=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
kx() { "$KX" --datadir "$T" "$@"; }
printf '[config]\ndisk=DE$\n[drives]\nD=%s/d\nE=%s/e\n' "$T" "$T" > "$T/config.ini"
mkdir -p "$T/d/mydepot/1/data" "$T/d/mydepot/2" "$T/e"
echo pak > "$T/d/mydepot/1/data/a.pak"
echo kept > "$T/d/mydepot/2/file"
echo own > "$T/d/keep"
for g in 1 2 3; do
  kx db exec "insert into tGameList(gid,gname,status,svrver,idcver,gsvrpath) values($g,'g$g',1,1,1,'D:\\mydepot\\$g\\')" > /dev/null
done
kx db exec "update tGameList set gsvrpath='D:\\Games\\Mixed Case\\' where gid=3" > /dev/null
row() { kx db query "select status||'|'||gsvrpath||'|'||cleardir from tGameList where gid=$1"; }

# Usage and unknown games change nothing.
set +e
kx game delete > /dev/null 2>&1; [ $? = 2 ] || fail "delete without gids"
kx game move 1 EE > /dev/null 2>&1; [ $? = 2 ] || fail "move to two letters"
kx game delete 1 99 > /dev/null 2> "$T/err"; [ $? = 1 ] || fail "an unknown game"
set -e
grep -q "game 99 not found" "$T/err" || fail "unknown game not named: $(cat "$T/err")"
[ "$(row 1)" = '1|D:\mydepot\1\|0' ] || fail "game 1 changed by a refused delete: $(row 1)"

# The drive letter only: the rest keeps its case.
[ "$(kx game change-disk E 3 2> /dev/null)" = "statements=1" ] || fail "change-disk"
[ "$(row 3)" = '1|E:\Games\Mixed Case\|0' ] || fail "path of 3: $(row 3)"
if kx game change-disk F 3 2> "$T/err"; then fail "change-disk to a disk that does not exist"; fi
grep -q 'change disk fail,path=F:\\ is not existed' "$T/err" || fail "missing disk not logged"
grep -q 'F盘没有对应本机的目录' "$T/err" || fail "change-disk: no reason for F: $(cat "$T/err")"
[ "$(row 3)" = '1|E:\Games\Mixed Case\|0' ] || fail "path of 3 after a refused change: $(row 3)"

# A move needs the engine: without it the folder, the database and the engine stay as they were.
if kx game move 1 D 2> "$T/err"; then fail "move to the same letter"; fi
grep -q "不能移动到相同盘符" "$T/err" || fail "same letter: $(cat "$T/err")"
# A letter without a folder: refused with its reason before the engine is asked for anything.
if kx game move 1 F > /dev/null 2> "$T/err"; then fail "move to a disk without a folder"; fi
grep -q "F盘没有对应本机的目录" "$T/err" && ! grep -q "engine folder call failed" "$T/err" || fail "move to F: $(cat "$T/err")"
[ "$(row 1)" = '1|D:\mydepot\1\|0' ] && [ -f "$T/d/mydepot/1/data/a.pak" ] || fail "game 1 after a refused move: $(row 1)"
if kx game move 1 E > /dev/null 2> "$T/err"; then fail "move without an engine"; fi
[ -f "$T/d/mydepot/1/data/a.pak" ] && [ ! -e "$T/e/mydepot" ] || fail "files moved without an engine"
[ "$(row 1)" = '1|D:\mydepot\1\|0' ] || fail "game 1 after a failed move: $(row 1)"

# Delete game 2 keeping its folder, game 1 with its folder.
[ "$(kx game delete 2 2> /dev/null)" = "$(printf 'released=2\nfolders=kept')" ] || fail "delete 2"
[ "$(row 2)" = '0|D:\mydepot\2\|0' ] && [ -f "$T/d/mydepot/2/file" ] || fail "game 2: $(row 2)"
[ "$(kx game delete 1 --folders 2> "$T/err")" = "$(printf 'released=1\nfolders=thread')" ] || fail "delete 1: $(cat "$T/err")"
[ "$(row 1)" = '0||0' ] || fail "game 1: $(row 1)"
[ ! -e "$T/d/mydepot/1" ] && [ -f "$T/d/keep" ] && [ -d "$T/d/mydepot/2" ] || fail "folders after delete"
echo ok
