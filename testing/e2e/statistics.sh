#!/usr/bin/env bash
# What an engine tells its tracker in the statistics datagram (type 7), against the fake tracker
# that decodes every body: during a transfer held to 1 MiB/s the leecher reports one receiving
# connection and a receive rate of about 32 (bytes per second >> 15), the seeder one sending
# connection; after the transfer the leecher's receiving connections are back at 0 while the
# peaks of the window stay.
# Statistics are due every 300 ms here (nothing announced in the pass), the rate windows take a
# sample every 100 ms, so that their 30 samples span the last 3 s instead of 90 s.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: statistics.sh BIN_DIR DIST_DIR}" "${2:?usage: statistics.sh BIN_DIR DIST_DIR}" stats

e2e_quick_timing
e2e_timing swarmelsrv statisticsDelayMs=300 statisticsJitterStepMs=0 rateSampleMs=100
e2e_tracker_start --interval 55
e2e_home seeder 9931
# lan_free off: loopback peers count as the local network, whose bytes are otherwise not counted.
e2e_home leech 9932 '<options lan_free="0"/>'
e2e_logview seeder
e2e_logview leech
META=$(e2e_meta)
FOLDER=f1e2e00000000000000000000000007f
SEED=$(e2e_dir seeder)/games/g1
LEECH=$(e2e_dir leech)/games/g1
mkdir -p "$SEED" "$LEECH/$META"
e2e_make_game "$SEED" 61 game.bin:10000000 data/more.dat:2000000
e2e_create "$SEED"
e2e_start seeder
e2e_seed seeder "$FOLDER" "$SEED"
e2e_start leech
NODE=$(e2e_node leech)
out=$(e2e_rpc leech add-folder "$FOLDER" "$E2E_CONTENT" "$LEECH") || e2e_fail "leech add-folder: $out"
e2e_await "the leech's container (status 1)" 60 e2e_status_is leech "$FOLDER" 1

# During the transfer, held to 1 MiB/s (12 MB: about 11 s).
e2e_rpc leech limits 1048576 0 >/dev/null || e2e_fail "limits"
e2e_begin leech "$FOLDER" "$LEECH" "$E2E_TOTAL"
# (The limiter forgives half its debt whenever a pass's budget is below it, so the rate climbs
# somewhat past the limit as the transfer goes on: the first datagrams are the measure.)
during=".node == $NODE and .type == 7 and .statistics.receiving_connections == 1 and \
.statistics.receiving_rate >= 28 and .statistics.receiving_rate <= 38"
e2e_await_event "$during" 30
serving=".node == $(e2e_node seeder) and .type == 7 and .statistics.sending_connections == 1"
e2e_await_event "$serving" 10
e2e_status_is leech "$FOLDER" 2 || e2e_fail "the transfer ended before the statistics datagrams showed it"
jq -c "select($during) | .statistics" "$E2E_EVENTS" | head -n 1

# After it: no receiving connection now, the peaks of the window kept.
e2e_await "the leech's data (status 3)" 120 e2e_status_is leech "$FOLDER" 3
after=".node == $NODE and .type == 7 and .statistics.receiving_connections == 0 and \
.statistics.peak_receiving_connections >= 1 and .statistics.peak_receiving_rate >= 29"
e2e_await_event "$after" 60
jq -c "select($after) | .statistics" "$E2E_EVENTS" | tail -n 1
diff -r -x "$META" "$SEED" "$LEECH" || e2e_fail "the folders differ"
echo "statistics: ok"
