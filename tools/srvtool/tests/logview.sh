#!/usr/bin/env bash
# srvtool logview end to end: the viewer sets its gate, prints each datagram of a channel
# (name, banner, line, close) and resets the gate when it ends, by count or by SIGTERM.
set -euo pipefail
BIN=${1:?usage: logview.sh BIN_DIR}
WORK=$(mktemp -d)
GATE="Global\\kxtest-logview-$$"
VIEWER=""
srvtool() { "$BIN/srvtool" "$@"; }
cleanup() {
  [[ -n $VIEWER ]] && kill "$VIEWER" 2>/dev/null || true
  srvtool gate --gate "$GATE" remove 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f $WORK/view.txt ]] && cat "$WORK/view.txt" >&2; exit 1; }

start_viewer() {  # ARGS...: starts logview in the background, sets VIEWER and PORT
  # Emptied here, not only by the child's redirection: otherwise the loop below can read the
  # previous viewer's "listening" line and send to a port nobody listens on any more.
  : >"$WORK/view.txt"
  "$BIN/srvtool" logview --gate "$GATE" --port 0 "$@" >"$WORK/view.txt" &
  VIEWER=$!
  for _ in $(seq 200); do
    if read -r first <"$WORK/view.txt" 2>/dev/null && [[ $first == listening* ]]; then
      PORT=${first#listening 127.0.0.1:}
      PORT=${PORT%% *}
      return 0
    fi
    sleep 0.025
  done
  fail "the viewer never listened"
}

[[ $(srvtool gate --gate "$GATE") == absent ]] || fail "gate exists before the viewer"
srvtool logsend --gate "$GATE" --port 9 /x/swarmel-tracker.log "nobody listens" 2>"$WORK/err.txt"
grep -q "not set" "$WORK/err.txt" || fail "a send without a viewer was not reported"

start_viewer --count 4
[[ $(srvtool gate --gate "$GATE") == set ]] || fail "the viewer did not set its gate"
srvtool logsend --gate "$GATE" --port "$PORT" --level 5 /x/appdata/temp/swarmel-tracker.log $'hello\x1b world'
wait "$VIEWER" || fail "viewer exit status $?"
VIEWER=""
mapfile -t lines <"$WORK/view.txt"
[[ ${#lines[@]} -eq 5 ]] || fail "expected 5 lines"
[[ ${lines[1]} == "BF2CC996 1 /x/appdata/temp/swarmel-tracker.log" ]] || fail "name line: ${lines[1]}"
[[ ${lines[2]} =~ ^BF2CC996\ 3\ \<qmlog\ 1\.10\.4\.27\>[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9:]{8}\</qmlog\>\\x0D\\x0A$ ]] ||
  fail "banner line: ${lines[2]}"
[[ ${lines[3]} =~ ^BF2CC996\ 3\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ \ hello\\x1B\ world$ ]] || fail "text line: ${lines[3]}"
[[ ${lines[4]} =~ ^BF2CC996\ 2\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "close line: ${lines[4]}"
[[ $(srvtool gate --gate "$GATE") == reset ]] || fail "the gate was not reset at exit"

# A level above the channel's limit sends nothing; SIGTERM ends the viewer and resets the gate.
start_viewer
srvtool logsend --gate "$GATE" --port "$PORT" --limit 4 --level 5 /x/swarmel-download.log "too detailed"
kill -TERM "$VIEWER"
wait "$VIEWER" || fail "viewer ended by SIGTERM with status $?"
VIEWER=""
[[ $(wc -l <"$WORK/view.txt") -eq 1 ]] || fail "a line above the limit reached the viewer"
[[ $(srvtool gate --gate "$GATE") == reset ]] || fail "the gate was not reset after SIGTERM"

# Hostile datagrams are reported, not trusted.
start_viewer --count 2
printf 'abc' >/dev/udp/127.0.0.1/"$PORT"
printf '\x01\x00\x00\x00\x03\x00\xff\x00xy' >/dev/udp/127.0.0.1/"$PORT"
wait "$VIEWER" || fail "viewer exit status $?"
VIEWER=""
grep -qx "malformed datagram of 3 bytes" "$WORK/view.txt" || fail "short datagram"
grep -qx "00000001 3 malformed: length 255 with 2 bytes behind the header" "$WORK/view.txt" || fail "bad length"
echo ok
