#!/usr/bin/env bash
# The downloader's transfer service killed in the middle of a download run by kxtool: the client
# library starts the service anew on the next call, the download goes on and ends with the game
# equal to the seed, and kxtool's log tells the loss once: the killed and the new process, the
# folder and the last state the task saw (status 2, its bytes so far). The new service's own
# logs start anew, so kxtool's log is the only place left to tell. The seeder is held (SIGSTOP)
# from the look that finds a third of the data until the kill, so the kill falls in the middle.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/download_lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: engine_loss.sh BIN_DIR DIST_DIR}" "${2:?usage: engine_loss.sh BIN_DIR DIST_DIR}" engloss

dl_quick_timing
e2e_tracker_start --interval 55
e2e_home seeder 9931 '<options lan_free="0"/>'
e2e_home leech 9932 '<options lan_free="0"/>'
e2e_logview leech
dl_init
# The download manager holds the leech to [config] speed (KiB/s; loopback counts with lan_free
# off), also after the restart, so that the look and the kill fall in the middle.
DL_CONFIG_EXTRA='speed=2048'
SEED=$(e2e_dir seeder)/games/game8006
e2e_make_game "$SEED" 43 bin/game.bin:6000000 data/pack1.dat:4194304 data/pack2.dat:3000000
e2e_start seeder
e2e_rpc seeder limits 0 1073741824 >/dev/null || e2e_fail "the seeder's upload limit"
TORRENT=$(dl_seed "$SEED" 8006)
CONTENT=${TORRENT##*-}
TOTAL=$(dl_bytes "$SEED")
dl_catalogue 8 "gid=8006,name=game8006,gpath=game8006,torrent=$TORRENT,idcver=1,gsize=$TOTAL"

# kxtool's download manager registers and starts the leech's service; the trap stops it.
E2E_STARTED+=(leech)
OUT=$E2E_WORK/download.out
e2e_spawn_in leech "$OUT" timeout -k 5 "$((120 * ${E2E_TIME_SCALE:-1}))" "$(e2e_dir leech)/kxtool" download 8006
KXTOOL=$E2E_LAST_PID

SEEDER_PID=$(e2e_pid seeder)
[[ $SEEDER_PID =~ ^[0-9]+$ ]] || e2e_fail "the seeder's pid: $SEEDER_PID"
third_while_held() {
  local got
  kill -STOP "$SEEDER_PID" || return 1
  got=$(e2e_progress leech "$CONTENT" bytes_transferred) && [[ $got =~ ^[0-9]+$ ]] && ((got > TOTAL / 3)) &&
    ((got < TOTAL)) && return 0
  kill -CONT "$SEEDER_PID"
  return 1
}
e2e_await "a third of the data at the leech" 60 third_while_held
LOST=$(e2e_pid leech)
[[ $LOST =~ ^[0-9]+$ ]] || e2e_fail "the leech's pid: $LOST"
kill -KILL "$LOST"
kill -CONT "$SEEDER_PID"

rc=0
wait "$KXTOOL" || rc=$?
e2e_end "$KXTOOL"
((rc == 0)) || e2e_fail "kxtool download 8006 ended with $rc after the kill: $(tail -n 30 "$OUT")"

lines=$(grep -c 'engine lost' "$OUT" || true)
((lines == 1)) || e2e_fail "$lines lines tell the loss: $(grep 'engine lost' "$OUT")"
line=$(grep 'engine lost' "$OUT")
# The manager stops the service when it ends, so the new process is read from the line.
[[ $line =~ is\ gone,\ swarmelsrv\(pid\ ([0-9]+)\)\ runs\ now ]] || e2e_fail "no new service in the loss line: $line"
NOW=${BASH_REMATCH[1]}
((NOW != 0 && NOW != LOST)) || e2e_fail "the service after the kill: pid $NOW (killed $LOST)"
want="[8006:game8006]: engine lost: swarmelsrv(pid $LOST) is gone, swarmelsrv(pid $NOW) runs now; it was"
want+=" working on folder 8006 ($DL_DISK/mydepot/game8006/), last known status 2 (folder_comparing_finished), "
[[ $line == *"[error] "* && $line == *"$want"* ]] || e2e_fail "the loss line: $line (wanted: $want)"
[[ $line =~ ,\ ([0-9]+)\ of\ $TOTAL\ bytes, ]] || e2e_fail "the loss line's bytes: $line"
((BASH_REMATCH[1] > 0)) || e2e_fail "the loss line shows no bytes: $line"
echo "$line"
dl_check_game "after the kill" "$SEED" 8006 1
echo "engine loss: ok"
