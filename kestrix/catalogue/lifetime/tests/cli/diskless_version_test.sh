#!/usr/bin/env bash
# kxtool diskless version: the version of a running "trovserver64" (a sleep copy with a version
# file), seen from a private process namespace where only this test's processes run.
set -euo pipefail
KXTOOL=$1
if ! unshare -rpf --mount-proc true 2>/dev/null; then
  echo "SKIP: no private process namespace here"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KXTOOL work
unshare -rpf --mount-proc bash -euo pipefail -c '
fail() { echo "FAIL: $*"; exit 1; }
set +e; r=$("$KXTOOL" diskless version); rc=$?; set -e
[ "$rc" = 1 ] && [ "$r" = "2025.6.15.23946 false" ] || fail "no server: $rc $r"
mkdir -p "$work/srv"
cp /bin/sleep "$work/srv/TROVSERVER64.EXE"
echo 2025.7.1.1 > "$work/srv/TROVSERVER64.EXE.version"
"$work/srv/TROVSERVER64.EXE" 600 & pid=$!
r=$("$KXTOOL" diskless version) || fail "server not read: $r"
[ "$r" = "2025.7.1.1 true" ] || fail "server version: $r"
echo 0.0.0.0 > "$work/srv/TROVSERVER64.EXE.version"
set +e; r=$("$KXTOOL" diskless version); rc=$?; set -e
[ "$rc" = 1 ] && [ "$r" = "2025.6.15.23946 false" ] || fail "0.0.0.0 must not be taken: $rc $r"
kill -9 $pid
'
echo "diskless version: ok"
