#!/usr/bin/env bash
# The tracker threads of the installed service against the fake tracker, in a private network:
# an install tree whose p2pconfig.xml names the fake, the engine registered and started with
# svcctl, 90 complete folders added through srvtool rpc. The fake's event log then shows the
# logon, the 40-byte registration, the complete folders in a batch of 89 and one of 1, a
# removal's type 5, the statistics datagram after the shortened delay and, at svcctl stop, the
# goodbye datagram. Folders known at start go out in batches; the engine is started a second
# time so that the 90 folders are known then. Skipped (77) where namespaces are not permitted.
set -euo pipefail
BIN=${1:?usage: tracker_service.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: tracker_service.sh BIN_DIR DIST_DIR}
if [[ ${3:-} != inside ]]; then
  unshare -rn true 2>/dev/null || { echo "no user namespaces: skipped"; exit 77; }
  exec unshare -rn bash "$0" "$BIN" "$DIST" inside
fi
ip link set lo up || { echo "loopback cannot be brought up: skipped"; exit 77; }

T=$(mktemp -d /tmp/kxtrk-XXXXXX)
RUN=$(mktemp -d /tmp/kxtrkrun-XXXXXX)  # short: socket addresses are limited
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT=$T/services KX_TIMING_FILE=$T/timing.ini
FAKE_PID=
cleanup() {
  "$BIN/svcctl" --root "$KX_SERVICE_ROOT" stop swarmelsrv --wait --timeout 5000 --force >/dev/null 2>&1 || true
  [[ -n $FAKE_PID ]] && kill "$FAKE_PID" 2>/dev/null && wait "$FAKE_PID" 2>/dev/null
  rm -rf "$T" "$RUN"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f $T/events.jsonl ]] && { echo "--- events" >&2; cut -c1-300 "$T/events.jsonl" >&2; }
  exit 1
}

# Short waits; the first statistics datagram after 1.5 s, later ones without jitter.
printf '[swarmelsrv]\nshutdownTimeoutMs=200\nshutdownPauseMs=50\ntrackerWakeMs=50\ngoodbyeWaitMs=50\n%s\n%s\n%s\n' \
  'registrationRetryMs=20' 'statisticsDelayMs=1500' 'statisticsJitterStepMs=0' >"$KX_TIMING_FILE"
printf 'linkStatePollMs=10\nliveLogGate=kx-tracker-service-no-viewer\n' >>"$KX_TIMING_FILE"

TRACKER_PORT=7310 TRACKER_UDP=7311 ENGINE_PORT=9927
H=$T/tarnelservice
mkdir -p "$H/appdata/conf" "$KX_SERVICE_ROOT"
cp "$DIST/tarnelservice/swarmelsrv" "$H/"
printf '[NET]\nLOCAL_PORT=%s\nSUPERNODE=%s\n' "$ENGINE_PORT" "$ENGINE_PORT" >"$H/appdata/conf/vnet.ini"
# Tracker record: flag bytes 0, 0 (peer lists asked for, complete folders announced), the text
# length with its terminator, four reserved bytes, the text.
text="127.0.0.1:$TRACKER_PORT:$TRACKER_UDP"
record=$({ printf "\\x00\\x00\\x$(printf %02x $((${#text} + 1)))\\x00\\x00\\x00\\x00\\x00"; printf '%s\0' "$text"; } | base64 -w0)
printf '<corvane><tracker><t settings="%s"/></tracker></corvane>' "$record" >"$H/appdata/conf/p2pconfig.xml"

"$H/swarmelsrv" -Service || fail "-Service"
svc() { "$BIN/svcctl" --root "$KX_SERVICE_ROOT" "$@"; }
rpc() { "$BIN/srvtool" rpc --store "$KX_SERVICE_ROOT" "$@"; }
svc start swarmelsrv >/dev/null || fail "svcctl start"

# Waits poll the event log (jq over its lines) for at most $2 tenths of a second.
EV=$T/events.jsonl
# (a line the fake is still writing is left for the next look)
count() { [[ -f $EV ]] && jq -R -n "[inputs | fromjson? | select($1)] | length" "$EV" 2>/dev/null || echo 0; }
await() {
  local i
  for ((i = 0; i < $2; i++)); do
    (($(count "$1") > 0)) && return 0
    sleep 0.1
  done
  fail "no event $1 within $(($2 / 10)) s"
}

# 32 hex digits per id: folder F-n and content C-n.
folder() { printf 'f%031x' "$1"; }
content() { printf 'c%031x' "$1"; }
for n in $(seq 1 90); do
  out=$(rpc add-folder "$(folder "$n")" "$(content "$n")" "/games/g$n" --total 1) || fail "add-folder $n: $out"
done
out=$(rpc list --all 1) || fail "list: $out"
grep -q '^count=90 ' <<<"$out" || fail "list: $(head -2 <<<"$out")"
svc stop swarmelsrv --wait --timeout 10000 >/dev/null || fail "first svcctl stop"

# Now the fake tracker, and the engine again: it starts with the 90 folders.
"$BIN/fake-tracker" --addr 127.0.0.1 --port "$TRACKER_PORT" --udp-port "$TRACKER_UDP" --events "$EV" \
  --interval 330 --quiet </dev/null >"$T/fake.out" 2>&1 &
FAKE_PID=$!
for _ in $(seq 100); do grep -q '^listening' "$T/fake.out" && break; sleep 0.05; done
grep -q '^listening' "$T/fake.out" || fail "fake tracker: $(cat "$T/fake.out")"
svc start swarmelsrv >/dev/null || fail "second svcctl start"

await '.channel == "tcp" and .type == 3 and (.ids | length) == 1' 150
node=$(jq -s '[.[] | select(.type == 0)][0].node' "$EV")
[[ $node =~ ^[0-9]+$ ]] && ((node > 0)) || fail "no logon"
seq=$(jq -s -c '[.[] | select(.channel == "tcp") | [.type, (if .type == 3 then .argument else null end), (.ids | length)]]' "$EV")
[[ $seq == '[[0,null,0],[1,null,0],[3,1,89],[3,1,1]]' ]] || fail "logon, registration, 89 then 1: $seq"
reg=$(jq -s -c '[.[] | select(.type == 1)][0] | [.length, .name, .node]' "$EV")
[[ $reg =~ ^\[40,\"oejyvcyc/.*\",$node\]$ ]] || fail "registration: $reg"
# Every folder went out once, by its content id.
ids=$(jq -s -r '[.[] | select(.type == 3) | .ids[] | ascii_downcase] | unique | length' "$EV")
[[ $ids == 90 ]] || fail "announced ids: $ids"

rpc remove --id "$(folder 7)" >/dev/null || fail "remove"
await ".type == 5 and ([.ids[] | ascii_downcase] == [\"$(content 7)\"])" 100
await '.channel == "udp" and .type == 7' 100
stat=$(jq -s -c '[.[] | select(.type == 7)][0] | [.received, .node]' "$EV")
[[ $stat == "[40,$node]" ]] || fail "statistics datagram: $stat"

before=$(count '.channel == "udp" and .type == 6')
svc stop swarmelsrv --wait --timeout 10000 >/dev/null || fail "svcctl stop"
await '.channel == "udp" and .type == 6' 50
bye=$(jq -s -c '[.[] | select(.type == 6)] | last | [.received, .node]' "$EV")
[[ $before == 0 && $bye == "[16,$node]" ]] || fail "goodbye datagram: $bye (before $before)"
echo "tracker service: ok"
