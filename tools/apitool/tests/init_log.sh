#!/usr/bin/env bash
# apitool end to end over a temporary install tree: init with --uninit leaves the library log
# "apitool.swarmelapi.log" in UTF-16LE with its mark, opened by the "initialized" line and
# closed by the "uninitialized" line; set-account writes ipx.ini; a missing library is 126.
set -euo pipefail
BIN=${1:?usage: init_log.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: init_log.sh BIN_DIR DIST_DIR}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/tarnelservice" "$T/services"
chmod 755 "$T/services"
cp "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
export KX_SERVICE_ROOT="$T/services"
printf '[swarmelapi]\nafter_service_stop_ms=10\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"

out=$("$BIN/apitool" --lib "$T/tarnelservice/libswarmelapi.so" init 5 --uninit)
[[ $out == *"corvane_initialize_ex: 0"* ]] || fail "init printed: $out"

LOG="$T/tarnelservice/appdata/temp/apitool.swarmelapi.log"
[[ -f $LOG ]] || fail "no log at $LOG"
[[ $(head -c 2 "$LOG" | od -An -tx1 | tr -d ' ') == fffe ]] || fail "log does not start FF FE"
text=$(tail -c +3 "$LOG" | iconv -f UTF-16LE -t UTF-8)
first=$(printf '%s' "$text" | head -n 1)
last=$(printf '%s' "$text" | tail -n 1)
[[ $first == *"apitool.swarmelapi initialized."$'\r' ]] || fail "first line: $first"
[[ $last == *"swarmelapi64 uninitialized."$'\r' ]] || fail "last line: $last"
[[ $(tail -c 4 "$LOG" | od -An -tx1 | tr -d ' ') == 0d000a00 ]] || fail "log does not end CR LF"
grep -qx $'nid=5\r' "$T/tarnelservice/appdata/conf/peers.ini" || fail "peers.ini lacks nid=5"

"$BIN/apitool" --lib "$T/tarnelservice/libswarmelapi.so" set-account cafe-7 >/dev/null
grep -qx $'nid=cafe-7\r' "$T/tarnelservice/appdata/conf/ipx.ini" || fail "ipx.ini lacks nid=cafe-7"

if "$BIN/apitool" --lib "$T/none.so" init 5 2>"$T/err.txt"; then fail "init without a library succeeded"; fi
grep -q "(126)" "$T/err.txt" || fail "a missing library did not give 126"
echo PASS
