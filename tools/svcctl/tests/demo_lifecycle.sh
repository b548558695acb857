#!/usr/bin/env bash
# svcctl end to end: create, start, query, stop --wait, a killed service reads STOPPED, and a
# service that ignores the stop control ends through the forced stop.
set -euo pipefail
BIN=${1:?usage: demo_lifecycle.sh BIN_DIR}
ROOT=$(mktemp -d)
chmod 755 "$ROOT"
svcctl() { "$BIN/svcctl" --root "$ROOT" "$@"; }
cleanup() {
  for s in demo stubborn; do svcctl kill "$s" >/dev/null 2>&1 || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wait_state() {  # NAME STATE: polls query for up to 5 s
  local out
  for _ in $(seq 100); do
    out=$(svcctl query "$1")
    [[ $out == "$1 $2 "* ]] && { echo "$out"; return 0; }
    sleep 0.05
  done
  fail "$1 never reached $2 (last: $out)"
}

svcctl create demo --bin "\"$BIN/svc-demo\""
svcctl config demo | grep -qx "binary: \"$BIN/svc-demo\"" || fail "binary path not kept as registered"
svcctl start demo
out=$(wait_state demo RUNNING)
pid=$(awk '{print $4}' <<<"$out")
[[ $pid -gt 1 ]] && kill -0 "$pid" || fail "query shows no live pid: $out"
[[ $(readlink "/proc/$pid/cwd") == "$(cd "$BIN" && pwd -P)" ]] || fail "working folder is not the program's"

if svcctl start demo 2>"$ROOT/err.txt"; then fail "second start succeeded"; fi
grep -q "(1056)" "$ROOT/err.txt" || fail "second start did not give 1056"
rm -f "$ROOT/err.txt"

out=$(svcctl stop demo --wait)
[[ $out == "demo STOPPED pid 0 exit 0" ]] || fail "stop --wait printed: $out"

svcctl start demo
out=$(wait_state demo RUNNING)
pid=$(awk '{print $4}' <<<"$out")
kill -9 "$pid"
out=$(wait_state demo STOPPED)
[[ $out == "demo STOPPED pid 0 exit 1067" ]] || fail "killed service reads: $out"

svcctl create stubborn --bin "\"$BIN/svc-demo\" --ignore-term"
svcctl start stubborn
wait_state stubborn RUNNING >/dev/null
if svcctl stop stubborn --wait --timeout 300 2>/dev/null; then fail "stubborn service stopped by itself"; fi
out=$(svcctl stop stubborn --wait --timeout 300 --force 2>/dev/null)
[[ $out == "stubborn STOPPED "* ]] || fail "forced stop printed: $out"

svcctl delete demo
if svcctl query demo 2>/dev/null; then fail "deleted service still answers"; fi
svcctl list | grep -q '^stubborn STOPPED' || fail "list lacks stubborn"
echo PASS
