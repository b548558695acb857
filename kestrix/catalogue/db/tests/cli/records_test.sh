#!/usr/bin/env bash
# kxtool game/config/gameserver-ip end to end.
set -euo pipefail
BIN=$1
KX=$BIN/kxtool
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$KX" --datadir "$T" db exec "insert into tGameList(GID,gname,status,gsize,torrent) values(12,'x',5,77,'tt')" > /dev/null
[ "$("$KX" --datadir "$T" game set-status 12 5)" = "(12,5)" ] || fail "a row already at the status is announced"
[ "$("$KX" --datadir "$T" game set-status 12 2)" = "(12,2)" ] || fail "set-status output"
[ "$("$KX" --datadir "$T" db query "select status from tGameList where gid=12")" = 2 ] || fail "status stored"
[ -z "$("$KX" --datadir "$T" game set-status 99 5)" ] || fail "a missing game is announced"
"$KX" --datadir "$T" game task-info 12 > "$T/info"
grep -qx "status=2" "$T/info" && grep -qx "gsize=77" "$T/info" && grep -qx "torrent=tt" "$T/info" || fail "task-info"
if "$KX" --datadir "$T" game task-info 99 2> /dev/null; then fail "task-info of a missing game"; fi
if "$KX" --datadir "$T" game set-status x 1 2> /dev/null; then fail "a bad game id was taken"; fi

printf '[Config]\r\nRefreshType=3\r\n' > "$T/config.ini"
[ "$("$KX" --datadir "$T" config get config refreshtype)" = 3 ] || fail "config get"

mkdir "$T/svc"
[ "$("$KX" --root "$T/svc" gameserver-ip)" = "" ] || fail "address without the service"
mkdir -p "$T/gm/config"
printf '[config]\nserverip=127.0.0.7\n' > "$T/gm/config/config.ini"
"$BIN/svcctl" --root "$T/svc" create trovgamemgr64 --bin "$T/gm/trovgamemgr64" --foreign > /dev/null
[ "$(KX_SERVICE_ROOT="$T/svc" "$KX" gameserver-ip)" = 127.0.0.7 ] || fail "address of the planted service"
echo ok
