#!/usr/bin/env bash
# One host floods a seeding engine with 300 connections that send the connection library's
# hello and never a request (fake-peer hellos from 127.0.0.1): the seeder admits 16 of them,
# refuses the rest with the handshake's status 1 and logs that once. An honest engine on another
# address (its connections bound to 127.0.0.2) then downloads a folder from the seeder within
# 15 s of its start, equal to the seeder's, and the flood's connections are closed by the
# seeder for asking nothing (firstRequestMs, shortened here to 20 s) within 30 s.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: hello_flood.sh BIN_DIR DIST_DIR}" "${2:?usage: hello_flood.sh BIN_DIR DIST_DIR}" hellos

e2e_quick_timing
e2e_timing swarmelsrv firstRequestMs=20000
e2e_tracker_start --interval 55
e2e_home seeder 9931
e2e_home leech 9932
printf 'BIND_ADDR=127.0.0.2\n' >>"$(e2e_dir leech)/tarnelservice/appdata/conf/vnet.ini"
e2e_logview seeder
e2e_logview leech
LIVE=$E2E_WORK/seeder.live.txt
META=$(e2e_meta)
FOLDER=f1e2e0000000000000000000000000f1

SEED=$(e2e_dir seeder)/games/g1
LEECH=$(e2e_dir leech)/games/g1
mkdir -p "$SEED" "$LEECH/$META"
e2e_make_game "$SEED" 67 bin/game.bin:2500000 data/pack.dat:1500001 data/words.txt:400000:text
e2e_start seeder
e2e_create "$SEED"
e2e_seed seeder "$FOLDER" "$SEED"

# The flood: 300 hellos from 127.0.0.1, the accepted ones held until the seeder closes them.
FLOOD=$E2E_WORK/flood.out
e2e_spawn "$FLOOD" "$E2E_BIN/fake-peer" hellos --to 127.0.0.1:9931 --bind 127.0.0.1 --count 300 --wait-closed 30
FLOOD_PID=$E2E_LAST_PID
e2e_await "the flood's hellos answered" 30 grep -q '^accepted ' "$FLOOD"
FLOOD_AT=$(date +%s%N)
grep -qx 'accepted 16 refused 284 failed 0' "$FLOOD" || e2e_fail "flood: $(cat "$FLOOD")"
e2e_await "the refusal logged" 10 grep -q '16 connections from 127.0.0.1, refused' "$LIVE"
lines=$(grep -c 'connections from 127.0.0.1, refused' "$LIVE")
((lines == 1)) || e2e_fail "$lines refusal lines for one address within a minute"

# The honest engine downloads the folder from the seeder meanwhile.
START=$(date +%s%N)
e2e_start leech
echo "leech running after $((($(date +%s%N) - START) / 1000000)) ms"
out=$(e2e_rpc leech add-folder "$FOLDER" "$E2E_CONTENT" "$LEECH") || e2e_fail "leech add-folder: $out"
e2e_await "the leech's container (status 1)" 15 e2e_status_is leech "$FOLDER" 1
echo "container after $((($(date +%s%N) - START) / 1000000)) ms"
e2e_begin leech "$FOLDER" "$LEECH" "$E2E_TOTAL"
e2e_await "the leech's data (status 3)" 15 e2e_status_is leech "$FOLDER" 3
took=$((($(date +%s%N) - START) / 1000000))
echo "honest download: ${took} ms from the leech's start"
((took <= 15000)) || e2e_fail "the honest download took $took ms"
out=$(e2e_rpc leech end "$FOLDER") || e2e_fail "end: $out"
diff -r -x "$META" "$SEED" "$LEECH" || e2e_fail "the folders differ"

# The flood's connections are gone within 30 s of their hellos.
e2e_await "the flood's connections closed" 35 grep -q '^closed \|^open ' "$FLOOD"
grep '^closed \|^open ' "$FLOOD"
grep -q '^closed 16 in ' "$FLOOD" || e2e_fail "flood: $(cat "$FLOOD")"
gone=$((($(date +%s%N) - FLOOD_AT) / 1000000))
closed_ms=$(sed -n 's/^closed 16 in \([0-9]*\) ms$/\1/p' "$FLOOD")
((closed_ms <= 30000)) || e2e_fail "the flood's connections took $closed_ms ms to go"
grep -q 'asked nothing, closed' "$LIVE" || e2e_fail "no line for the connections that asked nothing"
echo "hello flood: ok (16 held, 284 refused; closed in ${closed_ms} ms; seen gone after ${gone} ms)"
