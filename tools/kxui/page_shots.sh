#!/usr/bin/env bash
# Shots of the three game-list pages over a catalogue of about 5,000 games: the generated
# catalogue served by the fake catalogue service, loaded into a fresh kestrix.dat by
# `kxtool sync-once`, statuses spread over the games (with `kxtool game set-status` for a few),
# then `kxui shot page all|recent|undownloaded`.
#   usage: tools/kxui/page_shots.sh [BUILD] [OUT]   (default build, BUILD/screenshots)
set -euo pipefail
BUILD=$(realpath "${1:-build}")
OUT=${2:-$BUILD/screenshots}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$T"' EXIT
mkdir -p "$OUT" "$T/data"

python3 "$ROOT/testing/catalogue/gen_catalogue.py" "$T/c.xml" --games 5560 --zip "$T/c.zip"
"$BUILD/bin/fake-catalogue" --port 0 --port-file "$T/port" --quiet \
  --version-reply "flag=0&file=list.zip&version=5" --file /xml/list.zip "$T/c.zip" > /dev/null &
pid=$!
for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
port=$(cat "$T/port")
printf '[config]\nszUrl=http://127.0.0.1:%s/login/checkVersion\nPlurl=http://127.0.0.1:%s/xml/\ndisk=D, E\n' \
  "$port" "$port" > "$T/data/config.ini"
kx=("$BUILD/bin/kxtool" --datadir "$T/data")
"${kx[@]}" sync-once 2> /dev/null
# Every status, and a folder for every third game (status 1 without one reads 未下载).
"${kx[@]}" db exec "UPDATE tGameList SET status = gid % 8,
  gsvrpath = CASE WHEN gid % 3 = 0 THEN 'D:\\mydepot\\' || gid || '\\' ELSE '' END" > /dev/null
for gid in $("${kx[@]}" db query "SELECT gid FROM tGameList ORDER BY gid LIMIT 8"); do
  "${kx[@]}" game set-status "$gid" 2 > /dev/null
done
newest=$("${kx[@]}" db query "SELECT max(idcdate) FROM tGameList")
for page in all recent undownloaded; do
  QT_QPA_PLATFORM=offscreen "$BUILD/bin/kxui" shot page "$page" --datadir "$T/data" --now "$newest" \
    --out "$OUT/page-$page.png" 2> /dev/null
done
