#!/usr/bin/env bash
# srvtool end to end: crc-list over containers around the size limits (with the list file it
# writes), its failure line for a missing file, and one small transfer of each conn form between
# two processes.
set -euo pipefail
BIN=${1:?usage: crc_list_and_conn.sh BIN_DIR}
T=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
srvtool() { "$BIN/srvtool" "$@"; }

head -c 1048577 /dev/urandom > "$T/big.tor"
out=$(srvtool crc-list "$T/big.tor" --out "$T/big.crc")
grep -qx "chunk 8192" <<< "$out" || fail "chunk size: $out"
grep -qx "count 128" <<< "$out" || fail "count"
grep -qx "list_bytes 520" <<< "$out" || fail "list bytes"
[[ $(tail -n 1 <<< "$out") == "127 1040384 8193 "* ]] || fail "last chunk: $(tail -n 1 <<< "$out")"
[ "$(stat -c %s "$T/big.crc")" = 520 ] || fail "list file size"

head -c 63 /dev/urandom > "$T/small.tor"
srvtool crc-list "$T/small.tor" | grep -q "no list" || fail "63-byte container"

if srvtool crc-list "$T/missing.tor" 2> "$T/err"; then fail "missing file succeeded"; fi
grep -q "error 2:" "$T/err" || fail "missing file: $(cat "$T/err")"

for mode in stream reqrep; do
  rm -f "$T/port"
  srvtool conn listen --port-file "$T/port" --mode "$mode" > "$T/listen.$mode" &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$T/port" ] && break; sleep 0.02; done
  srvtool conn send "127.0.0.1:$(cat "$T/port")" --mode "$mode" --bytes 3145728 > "$T/send.$mode"
  wait "${pids[-1]}"
  grep -qx "bytes 3145728" "$T/listen.$mode" || fail "$mode listener: $(cat "$T/listen.$mode")"
  grep -qx "bytes 3145728" "$T/send.$mode" || fail "$mode sender"
done
echo ok
