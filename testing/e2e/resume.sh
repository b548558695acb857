#!/usr/bin/env bash
# An installed leecher engine stopped by the service manager in the middle of a download and
# started again goes on from what its folder database recorded: after the restart it receives at
# most 1.1 times the bytes its progress record still showed missing at the stop, and the folder
# then equals the seeder's. Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: resume.sh BIN_DIR DIST_DIR}" "${2:?usage: resume.sh BIN_DIR DIST_DIR}" resume

e2e_quick_timing
e2e_tracker_start --interval 55
e2e_home seeder 9931
# Held to 2 MiB/s by its settings (so also after the restart), loopback included, so that the
# stop falls in the middle and the engine counts what it receives.
e2e_home leech 9932 '<options lan_free="0"/>' '<download bandwidth="2048"/>'
e2e_logview leech
META=$(e2e_meta)
SEED=$(e2e_dir seeder)/games/g1
LEECH=$(e2e_dir leech)/games/g1
mkdir -p "$SEED" "$LEECH/$META"
e2e_make_game "$SEED" 11 bin/game.bin:3000000 data/pack.dat:2500001 data/more.dat:2000000
e2e_create "$SEED"
FOLDER=f1e2e00000000000000000000000000c

e2e_start seeder
e2e_seed seeder "$FOLDER" "$SEED"
e2e_start leech
out=$(e2e_rpc leech add-folder "$FOLDER" "$E2E_CONTENT" "$LEECH") || e2e_fail "leech add-folder: $out"
e2e_await "the leech's container (status 1)" 60 e2e_status_is leech "$FOLDER" 1
e2e_begin leech "$FOLDER" "$LEECH" "$E2E_TOTAL"
# The seeder is held (SIGSTOP) at each look and let go between looks: once a look finds a third
# of the data, the leech can still receive at most the one range it was sent, however long the
# look and the stop take on a loaded machine, so the stop falls in the middle of the download.
SEEDER_PID=$(e2e_pid seeder)
[[ $SEEDER_PID =~ ^[0-9]+$ ]] || e2e_fail "the seeder's pid: $SEEDER_PID"
third_while_held() {
  local got
  kill -STOP "$SEEDER_PID" || return 1
  got=$(e2e_progress leech "$E2E_CONTENT" bytes_transferred) && [[ $got =~ ^[0-9]+$ ]] && ((got > E2E_TOTAL / 3)) &&
    return 0
  kill -CONT "$SEEDER_PID"
  return 1
}
e2e_await "a third of the data" 60 third_while_held

# The record read just before the stop: anything that arrives meanwhile only lowers what is
# really missing.
done_at_stop=$(e2e_progress leech "$E2E_CONTENT" bytes_transferred)
e2e_stop leech
kill -CONT "$SEEDER_PID"
missing=$((E2E_TOTAL - done_at_stop))
((missing > 0)) || e2e_fail "the download ended before the stop"

e2e_start leech
e2e_await "the leech's data after the restart (status 3)" 120 e2e_status_is leech "$FOLDER" 3
received=$(e2e_conninfo leech total_bytes_received)
[[ $received =~ ^[0-9]+$ ]] || e2e_fail "conninfo: $received"
echo "missing at the stop $missing, received after the restart $received"
((received * 10 <= missing * 11)) || e2e_fail "received $received bytes after the restart for $missing missing"
((received > 0)) || e2e_fail "nothing received after the restart"
out=$(e2e_rpc leech end "$FOLDER") || e2e_fail "end: $out"
diff -r -x "$META" "$SEED" "$LEECH" || e2e_fail "the folders differ"
echo "resume: ok"
