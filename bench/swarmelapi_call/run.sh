#!/usr/bin/env bash
# 100,000 guarded GetFolderStatus calls through libswarmelapi.so against the fake folder manager
# (registered as the service in a private store, started by activation, its call log sent to
# /dev/null), beside raw Unix-socket echo pairs moving the same request and reply bytes; one
# thread, then 8 threads each on its own interface object.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_swarmelapi_call" "$BUILD/bin/fake-folder-manager" "$BUILD/bin/svcctl" \
  "$BUILD/dist/tarnelservice/libswarmelapi.so"
RUN=$(mktemp -d /tmp/kxbenchrun-XXXXXX)
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT="$T/services"
trap '"$BUILD/bin/svcctl" --root "$T/services" kill swarmelsrv >/dev/null 2>&1 || true; rm -rf "$RUN"; _bench_cleanup' EXIT
mkdir -p "$T/tarnelservice" "$T/services"
chmod 755 "$T/services"
cp "$BUILD/dist/tarnelservice/libswarmelapi.so" "$BUILD/dist/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
cp "$BUILD/bin/fake-folder-manager" "$T/tarnelservice/swarmelsrv"
echo "folder 8006 000102030405060708090a0b0c0d0e0f 4 3 1000 /games/8006/" >"$T/tarnelservice/fake.script"
printf '[swarmelapi]\nactivation_retry_ms=10\nreadiness_poll_ms=10\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"
CLSID='{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}'
APPID='{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}'
BINPATH="\"$T/tarnelservice/swarmelsrv\" --log /dev/null"
"$BUILD/bin/svcctl" reg-class "$CLSID" "$BINPATH" --appid "$APPID" >/dev/null 2>&1
"$BUILD/bin/svcctl" reg-appid "$APPID" --service swarmelsrv >/dev/null 2>&1
"$BUILD/bin/svcctl" create swarmelsrv --bin "$BINPATH" >/dev/null 2>&1
"$BUILD/bin/bench_swarmelapi_call" "$T/tarnelservice/libswarmelapi.so" "${CALLS:-100000}" 8006
