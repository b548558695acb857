#!/usr/bin/env bash
# apitool's folder commands through the deliverable against the fake folder manager registered
# as the service with three folders: enum --all lists three, enum leaves the completed one out;
# status, info, remove, limit, stats, port-test and set-tmpdir print what the library returns.
set -euo pipefail
BIN=${1:?usage: folder_commands.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: folder_commands.sh BIN_DIR DIST_DIR}
T=$(mktemp -d /tmp/kxapifold-XXXXXX)
RUN=$(mktemp -d /tmp/kxapirun-XXXXXX)
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT="$T/services"
cleanup() { "$BIN/svcctl" --root "$T/services" kill swarmelsrv >/dev/null 2>&1 || true; rm -rf "$T" "$RUN"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/tarnelservice/appdata/conf" "$T/services"
chmod 755 "$T/services"
cp "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
LIB="$T/tarnelservice/libswarmelapi.so"
printf '[swarmelapi]\nactivation_retry_ms=10\nreadiness_poll_ms=10\nstop_poll_ms=10\nafter_stopped_ms=10\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"
printf '[ver]\nver=260425\n' >"$T/tarnelservice/appdata/conf/peers.ini"

cp "$BIN/fake-folder-manager" "$T/tarnelservice/swarmelsrv"
cat >"$T/tarnelservice/fake.script" <<'SCRIPT'
folder 8006 000102030405060708090a0b0c0d0e0f 4 3 1000 /games/8006/
folder 8007 100102030405060708090a0b0c0d0e0f 12 0 2000 /games/8007/
folder 8008 200102030405060708090a0b0c0d0e0f 1 0 3000 /games/8008/
SCRIPT
CLSID='{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}'
APPID='{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}'
"$BIN/svcctl" reg-class "$CLSID" "\"$T/tarnelservice/swarmelsrv\"" --appid "$APPID" >/dev/null
"$BIN/svcctl" reg-appid "$APPID" --service swarmelsrv >/dev/null
"$BIN/svcctl" create swarmelsrv --bin "\"$T/tarnelservice/swarmelsrv\"" >/dev/null
api() { "$BIN/apitool" --lib "$LIB" "$@"; }

out=$(api enum --all)
[[ $(grep -c '^80' <<<"$out") == 3 ]] || fail "enum --all: $out"
grep -qx '8006 4 1000 0 /games/8006/' <<<"$out" || fail "enum --all line: $out"
out=$(api enum)
[[ $(grep -c '^80' <<<"$out") == 2 && $out != *"8006 "* ]] || fail "enum: $out"

[[ $(api status 8006) == *"status: 0x00030004 (status 4, last 0, priority 3, comparing mode 0)"* ]] || fail "status"
out=$(api info 8008)
[[ $out == *"Root: /games/8008/"* && $out == *"ContentId: 200102030405060708090a0b0c0d0e0f"* ]] || fail "info: $out"
[[ $(api info 9999 || true) == *"GetFolderInfo: 2"* ]] || fail "info of an unknown folder"
[[ $(api stop 8008) == *"StopFolder: 0"* ]] || fail "stop"
[[ $(api status 8008) == *"(status 9,"* ]] || fail "status after stop"
[[ $(api restart 8008) == *"RestartFolder: 0"* ]] || fail "restart"
[[ $(api remove 9999) == *"RemoveFolder: 0"* ]] || fail "remove of an unknown folder"
[[ $(api limit 1 2 3000 4000) == *"SetConnectionLimit: 0"* ]] || fail "limit"
out=$(api stats)
[[ $out == *"GetTransferStatistics: 0"* && $out == *"MaxReceiveRateLimit: 3000"* ]] || fail "stats: $out"
out=$(api progress 100102030405060708090a0b0c0d0e0f)
[[ $out == *"TotalBytes: 2000"* && $out == *"Status: 12"* ]] || fail "progress: $out"
out=$(api port-test 6881 tracker.example:80)
[[ $out == *"TestPortMapping: 0"* && $out == *"message: portmapping ok."* ]] || fail "port-test: $out"

printf '\xEF\xBB\xBF<?xml version="1.0" encoding="utf-8"?><config><options find="7"/></config>' \
  >"$T/tarnelservice/appdata/conf/p2pconfig.xml"
mkdir "$T/work"
[[ $(api set-tmpdir "$T/work") == *"SetTempDirectory: 0"* ]] || fail "set-tmpdir"
grep -q "tmpdir=\"$T/work\"" "$T/tarnelservice/appdata/conf/p2pconfig.xml" || fail "tmpdir not written"
[[ $(api set-tmpdir "$T/timing.ini" || true) == *"SetTempDirectory: 267"* ]] || fail "set-tmpdir of a file"
echo ok
