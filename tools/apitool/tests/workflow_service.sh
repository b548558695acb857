#!/usr/bin/env bash
# The folder workflows against the real service, in a private network: an install tree with the
# engine registered by its own -Service and activated by the library through the service
# manager. create-torrent adds the folder complete (status 4, the folder's total, the library's
# owner tag), delete-obsolete removes a file the image does not list and keeps those it does.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
BIN=${1:?usage: workflow_service.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: workflow_service.sh BIN_DIR DIST_DIR}
source "$(dirname "$0")/../../../testing/e2e/lib.sh"
e2e_private_network "$0" "$BIN" "$DIST"

T=$(mktemp -d /tmp/kxapisrv-XXXXXX)
RUN=$(mktemp -d /tmp/kxapisrvrun-XXXXXX)  # short: socket addresses are limited
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT=$T/services KX_TIMING_FILE=$T/timing.ini
svc() { "$BIN/svcctl" --root "$KX_SERVICE_ROOT" "$@"; }
cleanup() {
  svc stop swarmelsrv --wait --timeout 5000 --force >/dev/null 2>&1 || true
  rm -rf "$T" "$RUN"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '[swarmelsrv]\nshutdownTimeoutMs=200\nshutdownPauseMs=50\n' >"$KX_TIMING_FILE"
printf '[swarmelapi]\nactivation_retry_ms=10\nreadiness_poll_ms=10\nstop_poll_ms=10\nafter_stopped_ms=10\n' \
  >>"$KX_TIMING_FILE"
H=$T/tarnelservice
mkdir -p "$H/appdata/conf" "$KX_SERVICE_ROOT"
cp "$DIST/tarnelservice/swarmelsrv" "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" "$H/"
# The network is this script's own: a fixed port.
PORT=9927
printf '[NET]\nLOCAL_PORT=%s\nSUPERNODE=%s\n' "$PORT" "$PORT" >"$H/appdata/conf/vnet.ini"
printf '[ver]\nver=260425\n' >"$H/appdata/conf/peers.ini"
"$H/swarmelsrv" -Service || fail "-Service"
api() { "$BIN/apitool" --lib "$H/libswarmelapi.so" "$@"; }

G=$T/games/8006
mkdir -p "$G/sub"
printf abc >"$G/a.bin"
printf defgh >"$G/sub/b.bin"

out=$(api create-torrent "$G" 8006) || fail "create-torrent: $out"
grep -qE '^8006-[0-9]+-[0-9a-fA-F]{32}$' <<<"$out" || fail "create-torrent string: $out"
out=$(api enum --all) || fail "enum --all: $out"
grep -qx "8006 4 8 0 $G/" <<<"$out" || fail "enum --all: $out"
out=$(api info 8006) || fail "info: $out"
[[ $out == *"OwnerId: 0x004D4152564F4C44"* ]] || fail "owner: $out"

printf x >"$G/planted.bin"
out=$(api delete-obsolete 8006) || fail "delete-obsolete: $out"
[[ ! -e $G/planted.bin && -e $G/a.bin && -e $G/sub/b.bin ]] || fail "delete-obsolete files: $(ls -R "$G")"
echo "workflow service: ok"
