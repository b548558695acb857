#!/usr/bin/env bash
# kestrix-ipc from the outside against a running window program (kx_doors_host): nobody
# listening, the updating query, the event wait, activation.
set -euo pipefail
BIN=$1
IPC=$BIN/kestrix-ipc
HOST=$BIN/kx_doors_host
export QT_QPA_PLATFORM=offscreen
rt=$(mktemp -d /tmp/kxipc-XXXXXX)
export XDG_RUNTIME_DIR=$rt
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$rt"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Waits for a condition, bounded generously (it normally holds within milliseconds).
waitfor() { for _ in $(seq 1 3000); do eval "$1" && return 0; sleep 0.01; done; fail "never: $1"; }
rc_of() { set +e; "$@" >"$rt/out" 2>"$rt/err"; echo $?; set -e; }

# Nobody runs: nothing listens, no event.
[ "$(rc_of "$IPC" activate)" = 1 ] || fail "activate without kestrix"
[ "$(rc_of "$IPC" query-updating --target window)" = 1 ] || fail "query without kestrix"
[ "$(rc_of "$IPC" wait-event --timeout-ms 0)" = 3 ] || fail "wait-event without the event"
[ "$(rc_of "$IPC" query-updating --target door)" = 2 ] || fail "bad target"
[ "$(rc_of "$IPC" wait-event)" = 2 ] || fail "wait-event without a time-out"
[ "$(rc_of "$IPC" shot "$rt/none")" = 1 ] || fail "shot without kestrix"
[ "$(rc_of "$IPC" shot)" = 2 ] || fail "shot without a folder"

# An idle instance whose timer sets the event.
"$HOST" --out "$rt/a.txt" --event-ms 20 & pids+=($!)
waitfor '[ "$(cat "$rt/a.txt" 2>/dev/null)" = ready ]'
r=$("$IPC" query-updating --target window --timeout-ms 30000) || fail "window query"
[ "$r" = $'1135 0 0\n1135 0 0' ] || fail "window replies: $r"
r=$("$IPC" query-updating --target thread --timeout-ms 30000) || fail "thread query"
[ "$r" = '1135 0 0' ] || fail "thread replies: $r"
"$IPC" wait-event --timeout-ms -1 || fail "wait for the set event"
"$IPC" wait-event "no game is updating" --timeout-ms 60000 || fail "wait by name"
[ "$(stat -c %a "$rt/event.no%20game%20is%20updating")" = 600 ] || fail "event file mode"
"$IPC" activate || fail "activate"
waitfor 'grep -qx "activated window visible=1" "$rt/a.txt"'
r=$("$IPC" shot "$rt/shots/one" --timeout-ms 30000) || fail "shot"
[ "$r" = "2 pages in $rt/shots/one" ] || fail "shot says: $r"
for f in page0 page1 window; do
  [ "$(head -c 8 "$rt/shots/one/$f.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$f.png is no PNG"
done
kill -9 "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()

# An instance with a running task: the answer says so and the event stays unset.
"$HOST" --out "$rt/b.txt" --running 1 --event-ms 5 & pids+=($!)
waitfor '[ "$(cat "$rt/b.txt" 2>/dev/null)" = ready ]'
r=$("$IPC" query-updating --target window --timeout-ms 30000) || fail "busy window query"
[ "$r" = $'1135 0 1\n1135 0 1' ] || fail "busy replies: $r"
[ "$(rc_of "$IPC" wait-event --timeout-ms 50)" = 1 ] || fail "the event should stay unset"
echo "kestrix-ipc: ok"
