#!/usr/bin/env bash
# apitool's torrent-string and tracker commands over a temporary install tree, against the
# fake tracker on a loopback port: crack and combine are each other's inverse; the tracker
# queries carry the node id of peers.ini (tid 1, pas 2) and the type in bytes 6-7, and report
# both counts (none from a reply split over two sends: the query takes one receive), 258 when
# the tracker stays silent past the wait, 10061 when nothing listens.
set -euo pipefail
BIN=${1:?usage: torrent_tracker.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: torrent_tracker.sh BIN_DIR DIST_DIR}
T=$(mktemp -d)
FAKE_PID=
cleanup() {
  if [[ -n $FAKE_PID ]]; then kill "$FAKE_PID" 2>/dev/null || true; wait "$FAKE_PID" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/tarnelservice/appdata/conf" "$T/services"
chmod 755 "$T/services"
cp "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
printf '[account]\r\ntid=1\r\npas=2\r\n[ver]\r\nver=260425\r\n' >"$T/tarnelservice/appdata/conf/peers.ini"
export KX_SERVICE_ROOT="$T/services"
printf '[swarmelapi]\nafter_service_stop_ms=10\ntracker_wait_ms=300\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"
api() { "$BIN/apitool" --lib "$T/tarnelservice/libswarmelapi.so" "$@"; }

# Torrent strings.
TEXT=8006-1600000000-000102030405060708090a0b0c0d0e0f
out=$(api crack "$TEXT")
[[ $out == "38303036000000000000000000000000 1600000000 000102030405060708090a0b0c0d0e0f" ]] || fail "crack: $out"
out=$(api combine 38303036000000000000000000000000 1600000000 000102030405060708090a0b0c0d0e0f)
[[ $out == "$TEXT" ]] || fail "combine: $out"
if out=$(api crack "80%"); then fail "crack of 80% succeeded: $out"; fi
[[ $out == "corvane_CrackTorrentStringW: 123" ]] || fail "crack of 80%: $out"

# The fake tracker, one run per script; its request log goes to a file.
start_fake() {
  rm -f "$T/port"
  "$BIN/fake-tracker" --port-file "$T/port" "$@" >"$T/fake.log" &
  FAKE_PID=$!
  for _ in $(seq 100); do [[ -s $T/port ]] && break; sleep 0.05; done
  [[ -s $T/port ]] || fail "fake-tracker did not start"
  PORT=$(cat "$T/port")
}
stop_fake() { kill "$FAKE_PID"; wait "$FAKE_PID" || true; FAKE_PID=; }
wait_log() {
  for _ in $(seq 100); do grep -q "$1" "$T/fake.log" && return 0; sleep 0.05; done
  fail "fake-tracker logged no '$1': $(cat "$T/fake.log")"
}

ID=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf
start_fake --folders 11 --peers 22 --folder-counts 3,4
out=$(api tracker-totals 127.0.0.1 "$PORT")
[[ $out == "corvane_GetTotalFoldersAndPeersOnTracker: 0 folders=11 peers=22" ]] || fail "tracker-totals: $out"
wait_log "bytes=02000000010000010000000000000000$"
out=$(api tracker-peers 127.0.0.1 "$PORT" "$ID")
[[ $out == "corvane_GetTotalPeersOfFolder: 0 first=3 second=4" ]] || fail "tracker-peers: $out"
wait_log "bytes=02000000010002010100000010000000${ID}$"
stop_fake

start_fake --folders 11 --peers 22 --split
out=$(api tracker-totals localhost "$PORT")
[[ $out == *": 0 folders=0 peers=0" ]] || fail "split tracker-totals: $out"
stop_fake

start_fake --silent
if out=$(api tracker-totals 127.0.0.1 "$PORT"); then fail "silent tracker answered: $out"; fi
[[ $out == "corvane_GetTotalFoldersAndPeersOnTracker: 258 folders=0 peers=0" ]] || fail "silent: $out"
stop_fake

if out=$(api tracker-peers 127.0.0.1 "$PORT" "$ID"); then fail "closed port answered: $out"; fi
[[ $out == "corvane_GetTotalPeersOfFolder: 10061 first=0 second=0" ]] || fail "closed port: $out"
echo PASS
