# A private X display with a system-tray host, for the script tests that drive the window from the
# outside. Sourced (bash, under `set -euo pipefail`); needs Xvfb, trayer and python3.
#
#   x_tray_start WORKDIR   starts Xvfb on a display it picks itself (two runs at once never race
#                          for one number), then trayer, and returns once trayer owns the screen's
#                          tray selection (what the window asks for). Exports DISPLAY; the pids in
#                          X_XVFB_PID and X_TRAY_PID; logs in WORKDIR/xvfb.log and trayer.log.
#                          Returns 1 with the reason on stderr when either does not come up in 30 s.
#   x_tray_stop            ends the two programs started here (by their pids).

X_XVFB_PID=""
X_TRAY_PID=""

x_tray_start() {
  local work=$1 deadline
  # -noreset: a client that leaves (the probe below) must not reset the server while the tray
  # host connects.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  X_XVFB_PID=$!
  deadline=$((SECONDS + 30))
  until [ -s "$work/display" ]; do
    if ! kill -0 "$X_XVFB_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
      return 1
    fi
    sleep 0.02
  done
  export DISPLAY=":$(head -n1 "$work/display")"
  trayer --edge bottom >"$work/trayer.log" 2>&1 &
  X_TRAY_PID=$!
  python3 - "$X_TRAY_PID" <<'PY' || { echo "trayer did not take the tray: $(cat "$work/trayer.log")" >&2; return 1; }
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
}

x_tray_stop() {
  [ -n "$X_TRAY_PID" ] && kill -TERM "$X_TRAY_PID" 2>/dev/null || true
  [ -n "$X_XVFB_PID" ] && kill -TERM "$X_XVFB_PID" 2>/dev/null || true
  X_TRAY_PID=""
  X_XVFB_PID=""
}
