#!/usr/bin/env bash
# kxui's game pages over a real kestrix.dat written by kxtool: each page shot shows its games.
set -euo pipefail
BIN=$1
export QT_QPA_PLATFORM=offscreen TZ=CST-8
unset KX_DATA_DIR
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# 8006 downloaded (with a folder), 8007 downloaded without one (shown 未下载), 8220 waiting.
"$BIN/kxtool" --datadir "$d" db exec "INSERT INTO tGameList (gid,gname,status,gsvrpath,idcdate,idcuptime) VALUES
  (8006,'绝地求生',1,'D:\\mydepot\\8006\\',1700000000,1700000000),
  (8007,'英雄联盟',1,'',1600000000,1700000000),
  (8220,'穿越火线',0,'',1699999999,1700000000)" >/dev/null || fail "seed"
"$BIN/kxtool" --datadir "$d" game set-status 8220 5 >/dev/null || fail "set-status"
for page in "all 3" "recent 2" "undownloaded 2"; do
  set -- $page
  r=$("$BIN/kxui" shot page "$1" --datadir "$d" --now 1700000100 --out "$d/$1.png" 2>/dev/null) || fail "shot $1"
  grep -q ", $2 games shown$" <<<"$r" || fail "$1: $r"
  head -c 8 "$d/$1.png" | od -An -tx1 | grep -q '89 50 4e 47' || fail "$1 is no PNG"
done
set +e
"$BIN/kxui" shot page nosuch --out "$d/x.png" 2>/dev/null; rc=$?
set -e
[ "$rc" = 2 ] || fail "unknown page gives $rc"
echo ok
