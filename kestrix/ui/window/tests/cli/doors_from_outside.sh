#!/usr/bin/env bash
# The running window seen by other programs, through kestrix-ipc: the updating query answered
# twice by the window target with lParam 0 while no task runs, "no game is updating" set by the
# 3-second timer; with a running task lParam 1 and the event stays unset. A second start of the
# same user only asks the first to show its window.
set -euo pipefail
BIN=$1
KXUI=$BIN/kxui
IPC=$BIN/kestrix-ipc
# The window's data go to a memory file system where there is one: its start syncs its database,
# which on a disk busy with other tests takes many seconds.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
window_pid=""
cleanup() {
  if [ -n "$window_pid" ]; then kill -KILL "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null; fi || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cut -c1-200 "$work/window.log" 2>/dev/null | tail -30; exit 1; }
export XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" "$work/data"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[config]\nrefreshtype=1\nszUrl=http://127.0.0.1:9/login/checkVersion\n' > "$work/data/config.ini"

start_window() {  # $1: running tasks
  : > "$work/window.log"
  KX_DATA_DIR="$work/data" KXUI_RUNNING_TASKS=$1 "$KXUI" show window > "$work/window.log" 2>&1 &
  window_pid=$!
  started=$(date +%s%N)
  local deadline=$((SECONDS + 30))
  until grep -q "=====start=====" "$work/window.log"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the window did not start"
    sleep 0.01
  done
}
stop_window() {
  kill -TERM "$window_pid"
  set +e; wait "$window_pid"; rc=$?; set -e
  window_pid=""
  [ "$rc" = 0 ] || fail "exit status $rc"
}

# The window answers from its event loop, which runs once the window is built: on a loaded
# machine that may be seconds after its start line. Each wait ends with the answer.
# No task runs.
start_window 0
r=$("$IPC" query-updating --target window --timeout-ms 30000) || fail "no answer: $r"
answered=$(date +%s%N)
[ "$r" = $'1135 0 0\n1135 0 0' ] || fail "window target: $r"
r=$("$IPC" query-updating --target thread --timeout-ms 30000) || fail "no answer: $r"
[ "$r" = "1135 0 0" ] || fail "thread target: $r"
"$IPC" wait-event --timeout-ms 30000 || fail "the event was not set"
set_at=$(date +%s%N)
# The timer starts after the process did and before the event loop answers.
set_ms=$(( (set_at - started) / 1000000 ))
after_answer_ms=$(( (set_at - answered) / 1000000 ))
[ "$set_ms" -ge 2000 ] && [ "$after_answer_ms" -lt 6000 ] ||
  fail "event set ${set_ms} ms after the start, ${after_answer_ms} ms after the answer: not by the 3-second timer"
r=$("$KXUI" show window 2>&1) || fail "second start: $r"
grep -q "already runs" <<<"$r" || fail "second start: $r"
stop_window

# One task runs.
start_window 1
r=$("$IPC" query-updating --target window --timeout-ms 30000) || fail "no answer: $r"
[ "$r" = $'1135 0 1\n1135 0 1' ] || fail "window target with a task: $r"
set +e; "$IPC" wait-event --timeout-ms 4500; rc=$?; set -e
[ "$rc" = 1 ] || fail "the wait should time out while a task runs (rc $rc)"
stop_window
echo "ok (event set ${set_ms} ms after start)"
