#!/usr/bin/env bash
# kxtool merge onto a file system that fills up mid-merge: the merge fails, the game table keeps
# the catalogue it had, and the log says it was rolled back. Runs in a private user and mount
# namespace with a small tmpfs; skipped (77) where namespaces are not permitted.
set -euo pipefail
KX=$1
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${2:-}" != inside ]; then
  unshare -rm true 2> /dev/null || { echo "no user namespaces: skipped"; exit 77; }
  exec unshare -rm bash "$0" "$KX" inside
fi
T=$(mktemp -d)
trap 'umount "$T/disk" 2> /dev/null || true; rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$T/disk"
mount -t tmpfs -o size=600k tmpfs "$T/disk"
rows() { "$KX" --datadir "$T/disk" db query "select gid||':'||status||':'||gname from tGameList order by gid"; }

[ "$("$KX" --datadir "$T/disk" merge "$HERE/../data/catalogue_small.xml")" = "flush data success 0 rows" ] ||
  fail "first merge"
before=$(rows)

# Far more than the disk holds, and more than SQLite keeps in its cache: pages go to the disk
# in the middle of the transaction. 8006 comes last and is updated in place.
python3 - "$T/big.xml" <<'PY'
import sys
memo = "m" * 250
games = "".join(f'<game I="{g}"><info N="g{g}" M="{memo}" E="{memo}" P="{memo}"/></game>' for g in range(20000, 26000))
open(sys.argv[1], "w").write(f'<doc V="13">{games}<game I="8006"><info N="new"/></game></doc>')
PY
if "$KX" --datadir "$T/disk" merge "$T/big.xml" > "$T/out" 2> "$T/err"; then fail "merge onto a full disk succeeded"; fi
grep -q "^flush data fail" "$T/out" || fail "result line: $(cat "$T/out")"
grep -q "rolled back, the game table is unchanged" "$T/err" || fail "log: $(tail -n 3 "$T/err")"
[ "$(rows)" = "$before" ] || fail "table changed"
echo ok
