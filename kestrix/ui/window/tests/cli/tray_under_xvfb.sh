#!/usr/bin/env bash
# The tray icon on a real X server: under Xvfb with a tray host (trayer) "kxui show window" finds
# the tray and logs no missing host; SIGTERM then ends it with status 0. (Without a host, as
# offscreen, the window logs the missing host: sigterm_during_refresh.sh.)
set -euo pipefail
KXUI=$1
if [ "${2:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$KXUI" --inside
fi
work=$(mktemp -d)
tray_pid=""; window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  [ -n "$tray_pid" ] && kill -TERM "$tray_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cut -c1-200 "$work/window.log" 2>/dev/null; exit 1; }

trayer --edge top >/dev/null 2>&1 &
tray_pid=$!
for _ in $(seq 1200); do xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break; sleep 0.025; done
xwininfo -root -tree | grep -q '"panel"' || fail "trayer did not start"

mkdir "$work/data"
# No catalogue service: the refresh fails at once.
printf '[config]\nrefreshtype=1\nszUrl=http://127.0.0.1:9/login/checkVersion\n' > "$work/data/config.ini"
unset QT_QPA_PLATFORM
KX_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work" "$KXUI" show window > "$work/window.log" 2>&1 &
window_pid=$!
for _ in $(seq 3000); do grep -q "=====start=====" "$work/window.log" && break; sleep 0.01; done
grep -q "=====start=====" "$work/window.log" || fail "the window did not start"
! grep -q "no system tray host" "$work/window.log" || fail "the tray host was not found"
kill -TERM "$window_pid"
set +e
wait "$window_pid"; rc=$?
set -e
window_pid=""
[ "$rc" = 0 ] || fail "exit status $rc"
grep -q "Close app from menu" "$work/window.log" || fail "no exit sequence"
echo ok
