#!/usr/bin/env bash
# SIGTERM reaches "kxui show window" while its catalogue sync waits for a catalogue service that
# accepted the request and never answers: the exit sequence runs in order and the process ends
# with status 0 within 5 seconds (the sync thread is given up after its 3-second wait).
set -euo pipefail
KXUI=$1
work=$(mktemp -d)
server_pid=""; window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/window.log" 2>/dev/null | cut -c1-200; exit 1; }

# A catalogue service that takes connections and says nothing.
python3 - "$work" <<'PY' &
import socket, sys, time, os
d = sys.argv[1]
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
open(os.path.join(d, "port.tmp"), "w").write(str(s.getsockname()[1])); os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
held = []
while True:
    c, _ = s.accept(); held.append(c)
    open(os.path.join(d, "accepted"), "a").write("x\n")
PY
server_pid=$!
for _ in $(seq 500); do [ -f "$work/port" ] && break; sleep 0.01; done
[ -f "$work/port" ] || fail "no silent server"
port=$(cat "$work/port")
mkdir "$work/data"
printf '[config]\nrefreshtype=1\nszUrl=http://127.0.0.1:%s/login/checkVersion\n' "$port" > "$work/data/config.ini"

KX_DATA_DIR="$work/data" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$KXUI" show window > "$work/window.log" 2>&1 &
window_pid=$!
for _ in $(seq 1000); do [ -f "$work/accepted" ] && break; sleep 0.01; done
[ -f "$work/accepted" ] || fail "the catalogue refresh never started"

start=$(date +%s%N)
kill -TERM "$window_pid"
set +e
wait "$window_pid"; rc=$?
set -e
window_pid=""
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$rc" = 0 ] || fail "exit status $rc"
[ "$elapsed_ms" -lt 5000 ] || fail "took ${elapsed_ms} ms"

grep -q "no system tray host" "$work/window.log" || fail "offscreen has no tray host; it should be logged"
# The exit lines, in this order.
expected=("signal 15: exit" "exit: pages told, command server stopped" "exit: exit event set"
          "catalogue sync did not end within 3000 ms" "exit: catalogue sync stopped" "Close app from menu" "exit: diskless servers stopped"
          "window destroyed: game service stopped, local game database closed" "window destroyed: pages released"
          "window destroyed: external-table sync stopped, command server released" "main window destroyed")
last=0
for line in "${expected[@]}"; do
  at=$(grep -n -F -- "$line" "$work/window.log" | head -1 | cut -d: -f1)
  [ -n "$at" ] || fail "missing: $line"
  [ "$at" -gt "$last" ] || fail "out of order: $line"
  last=$at
done
echo "ok (${elapsed_ms} ms)"
