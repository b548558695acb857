#!/usr/bin/env bash
# The tray icon on a real X server: under Xvfb with a tray host (trayer) "kxui show window" finds
# the tray and logs no missing host; SIGTERM then ends it with status 0. (Without a host, as
# offscreen, the window logs the missing host: sigterm_during_refresh.sh.)
set -euo pipefail
KXUI=$1
# The window's data go to a memory file system where there is one: its start syncs its database,
# which on a disk busy with other tests takes many seconds.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
source "$(dirname "$0")/../../../../../testing/x_tray_host.sh"
window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  x_tray_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cut -c1-200 "$work/window.log" 2>/dev/null; exit 1; }

x_tray_start "$work" || fail "no display with a tray host"

mkdir "$work/data"
# No catalogue service: the refresh fails at once.
printf '[config]\nrefreshtype=1\nszUrl=http://127.0.0.1:9/login/checkVersion\n' > "$work/data/config.ini"
unset QT_QPA_PLATFORM
KX_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work" "$KXUI" show window > "$work/window.log" 2>&1 &
window_pid=$!
deadline=$((SECONDS + 30))
until grep -q "=====start=====" "$work/window.log"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the window did not start"
  sleep 0.01
done
kill -TERM "$window_pid"
set +e
wait "$window_pid"; rc=$?
set -e
window_pid=""
[ "$rc" = 0 ] || fail "exit status $rc"
# The whole log is written now: the tray is looked at right after the start line.
! grep -q "no system tray host" "$work/window.log" || fail "the tray host was not found"
grep -q "Close app from menu" "$work/window.log" || fail "no exit sequence"
echo ok
