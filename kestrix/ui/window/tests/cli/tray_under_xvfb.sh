#!/usr/bin/env bash
# The tray icon on a real X server: under Xvfb with a tray host (trayer) "kxui show window" finds
# the tray and logs no missing host; SIGTERM then ends it with status 0. (Without a host, as
# offscreen, the window logs the missing host: sigterm_during_refresh.sh.)
set -euo pipefail
KXUI=$1
# The window's data go to a memory file system where there is one: its start syncs its database,
# which on a disk busy with other tests takes many seconds.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
xvfb_pid=""; tray_pid=""; window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  [ -n "$tray_pid" ] && kill -TERM "$tray_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cut -c1-200 "$work/window.log" 2>/dev/null; exit 1; }

# The server picks a free display itself and names it once it takes connections (two runs at
# once never race for one number). -noreset: a client that leaves (the probe below) must not
# reset the server while the tray host connects.
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
deadline=$((SECONDS + 30))
until [ -s "$work/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.02
done
export DISPLAY=":$(head -n1 "$work/display")"

trayer --edge top >"$work/trayer.log" 2>&1 &
tray_pid=$!
# The host is there once it owns the screen's tray selection, which is what the window asks.
python3 - "$tray_pid" <<'PY' || fail "trayer did not take the tray: $(cat "$work/trayer.log")"
import ctypes, os, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultScreen.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
atom = x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S%d" % x.XDefaultScreen(d), 0)
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    if x.XGetSelectionOwner(d, atom):
        sys.exit(0)
    try:
        os.kill(int(sys.argv[1]), 0)
    except ProcessLookupError:
        sys.exit(1)
    time.sleep(0.02)
sys.exit(1)
PY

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
