#!/usr/bin/env bash
# apitool's service commands through the deliverable, with the fake folder manager registered as
# the service in a temporary store and the waits shortened by a timing file: connect starts it
# by activation, conninfo prints the scripted limits and ends in a restart for a service at the
# memory limit (one restart.log line, a new process), stop-service stops it; with no class
# record connect reports 0x80040154.
set -euo pipefail
BIN=${1:?usage: service_commands.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: service_commands.sh BIN_DIR DIST_DIR}
T=$(mktemp -d /tmp/kxapitool-XXXXXX)
RUN=$(mktemp -d /tmp/kxapirun-XXXXXX)
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT="$T/services"
cleanup() { "$BIN/svcctl" --root "$T/services" kill swarmelsrv >/dev/null 2>&1 || true; rm -rf "$T" "$RUN"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/tarnelservice" "$T/services"
chmod 755 "$T/services"
cp "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
LIB="$T/tarnelservice/libswarmelapi.so"
printf '[swarmelapi]\nactivation_retry_ms=10\nreadiness_poll_ms=10\nstop_poll_ms=10\nafter_stopped_ms=10\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"

out=$("$BIN/apitool" --lib "$LIB" connect || true)
[[ $out == *"corvane_create_interface: -2147221164 (0x80040154)"* ]] || fail "connect without a class: $out"

cp "$BIN/fake-folder-manager" "$T/tarnelservice/swarmelsrv"
printf 'result GetLastChange 21\nmemory 0xE0000000 0\n' >"$T/tarnelservice/fake.script"
CLSID='{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}'
APPID='{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}'
"$BIN/svcctl" reg-class "$CLSID" "\"$T/tarnelservice/swarmelsrv\"" --appid "$APPID" >/dev/null
"$BIN/svcctl" reg-appid "$APPID" --service swarmelsrv >/dev/null
"$BIN/svcctl" create swarmelsrv --bin "\"$T/tarnelservice/swarmelsrv\"" >/dev/null

out=$("$BIN/apitool" --lib "$LIB" connect)
[[ $out == *"corvane_create_interface: 0 (0x00000000) in "*" ms"* ]] || fail "connect: $out"
[[ $out == *"corvane_release_interface: 0"* ]] || fail "connect release: $out"
[[ $("$BIN/svcctl" query swarmelsrv) == *RUNNING* ]] || fail "not running after connect"

# The library is up to date: its start stops no service.
mkdir -p "$T/tarnelservice/appdata/conf"
printf '[ver]\nver=260425\n' >"$T/tarnelservice/appdata/conf/peers.ini"
out=$("$BIN/apitool" --lib "$LIB" conninfo --init 5)
[[ $out == *"GetConnectionInformation: 0"* ]] || fail "conninfo: $out"
[[ $out == *"MaxSendConnectionLimit: 0"* && $out == *"TotalBytesReceived: 0"* ]] || fail "conninfo fields: $out"
log=$(cat "$T/tarnelservice/appdata/temp/restart.log")
[[ $log =~ ^[0-9]{1,2}:[0-9]{1,2}\ [0-9]{1,2}/[0-9]{1,2}/[0-9]{4}\ The\ swarmelsrv\ service\ was\ restarted\ successfully\.$'\r'$ ]] \
  || fail "restart.log: $log"
[[ $(grep -c ' 0 start' "$T/tarnelservice/fake-calls.log") == 2 ]] || fail "no second process after the restart"

out=$("$BIN/apitool" --lib "$LIB" stop-service)
[[ $out == *"StopService: 0"* ]] || fail "stop-service: $out"
[[ $("$BIN/svcctl" query swarmelsrv) == *STOPPED* ]] || fail "still running after stop-service"
echo ok
