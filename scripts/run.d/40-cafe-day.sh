#!/usr/bin/env bash
# The café day on embedded defaults: the whole kestrix runs as the café's game server does,
# inside a private network where its fixed ports are free. Around it stand the fakes of the
# outside world: a seeding engine with the fake tracker holding game 8006 (a generated 256 MiB
# game, fixed seeds), the cloud catalogue of 5,000 games with 8006 among them, and the
# game-menu manager of this PC (its service record, its game and server databases, its menu
# server and its external tables). The day:
#   1 morning       kestrix starts, registers and starts its transfer service, fills its pages
#   2 download      the game-menu side asks for 8006 on the command port; progress each second
#   3 evening       SIGTERM: the exit sequence
#   4 next morning  the cloud offers version 2; the start-up sync marks it, the update runs in place
#   5 removal       the game-menu server asks to delete 8006 (tTemp2); then SIGTERM again
# Each phase prints its evidence. Without a display the pages are drawn offscreen and their
# pictures written after each phase into build/run/cafe-day/<phase>/ (kestrix-ipc shot); with
# one, the window stays on the desktop after the day until 退出 is chosen in its tray (or Ctrl-C).
# CAFE_TEST=1 (the CTest) never waits for the administrator and writes the pictures into
# CAFE_SHOTS.
set -euo pipefail
BUILD=$(realpath "$1")
ROOT=$(realpath "$(dirname "$0")/../..")
if ! unshare -rn true 2>/dev/null; then
  echo "== café day: needs user namespaces for its private network; not shown on this machine"
  exit 0
fi
source "$ROOT/testing/e2e/lib.sh"
source "$ROOT/testing/e2e/cafe_lib.sh"
# A process namespace of its own too (--pid), where the system allows one: kestrix ends every
# "tarnelupdate" of its user when it starts, and must never meet those of programs beside the day.
# Run by root, every user of the system is kept, so the game-menu side can be a user of its own.
e2e_private_network --pid --all-users "$0" "$@"
e2e_init "$BUILD/bin" "$BUILD/dist" cafeday
SHOTS=${CAFE_SHOTS:-$BUILD/run/cafe-day}
cafe_require_program || exit 0

echo "== café day: setting up the café (private network, café adapter $CAFE_ADAPTER_IP)"
echo "   work folder $E2E_WORK"
cafe_adapter
e2e_timing swarmelsrv trackerWakeMs=100 announceIntervalUnitMs=20 passIntervalMs=100
# The download's polls every 20 ms, so the transfer phase's two ends are timed closely.
e2e_timing download dispatch_tick_ms=500 poll_interval_ms=20
e2e_tracker_start --interval 55
e2e_home seeder 9931
e2e_home cafe 9932
cafe_disk
SEED=$(e2e_dir seeder)/games/game8006
GAME=$CAFE_DISK/mydepot/game8006

echo "== café day: the seeding engine makes and seeds game 8006 (256 MiB, fixed seed)"
dl_make_game_256 "$SEED"
e2e_start seeder
TORRENT=$(dl_seed "$SEED" 8006)
echo "   $(find "$SEED" -type f | wc -l) files, $(dl_bytes "$SEED") bytes; torrent string $TORRENT"

echo "== café day: the cloud catalogue (5,000 games) and the game-menu manager of this PC"
cafe_catalogue 1 "$TORRENT" "$SEED"
cafe_gamemenu
cafe_gm_user
cafe_config
echo "   catalogue on $CAFE_CATALOGUE_URL; game service: $(e2e_kxtool cafe gameservice which | head -1)"

echo "== 1. morning: kestrix starts"
cafe_start
cafe_wait_log "start line" "=========================start========================="
cafe_wait_log "transfer service registered" "Registry swarmelsrv Success."
cafe_wait_log "the command port" "cmd server listens on 127.0.0.1:34567"
echo "   transfer service: $(e2e_svc cafe query swarmelsrv)"
cafe_wait_full_page
echo "   all-games page: $CAFE_PAGE_ROWS games shown $CAFE_PAGE_SECONDS s after start"
cafe_wait_recent_page
echo "   games in kestrix.dat: $(e2e_kxtool cafe db query "select count(*) from tGameList")"
cafe_row_line
cafe_shot 1-morning

echo "== 2. download: the game-menu side asks for 8006 on the command port"
if [[ -n $CAFE_GM_USER ]]; then
  echo "   the game-menu side runs as user $CAFE_GM_USER (uid 65534), admitted by config.ini [cmdport] users=$CAFE_GM_USER"
else
  echo "   the game-menu side runs as kestrix's own user ($(id -un))"
fi
# The reply comes once the task is queued, which waits for the local database; kestrix has just
# started and may still be writing it.
cafe_gm 1 1 8006 --wait 30000 >/dev/null || e2e_fail "command 1 not answered"
cafe_watch_download 8006 "$CAFE_DOWNLOAD_SECONDS"
cafe_row_line
cafe_diff "$SEED" "$GAME"
cafe_md5_time "$SEED"
cafe_gamemenu_rows 8006
cafe_shot 2-download

echo "== 3. evening: SIGTERM runs the exit sequence"
cafe_vmhwm
cafe_stop
cafe_exit_lines

echo "== 4. next morning: the cloud offers version 2"
cafe_make_v2 "$SEED"
TORRENT=$(dl_seed "$SEED" 8006)
echo "   torrent string $TORRENT ($(dl_bytes "$SEED") bytes)"
cafe_catalogue 2 "$TORRENT" "$SEED"
cafe_start
cafe_wait_log "start line" "=========================start========================="
cafe_wait_log "the downloading page queues the update" "※ donwdlg add task ok,gid=8006" "$CAFE_DOWNLOAD_SECONDS"
cafe_await_row "8006 updated" "^1\|2\|D:\\\\mydepot\\\\game8006\\\\$" "$CAFE_DOWNLOAD_SECONDS"
cafe_wait_log "the update's amount" "download complete, update total:"
cafe_update_amount "$(dl_bytes "$SEED")"
cafe_row_line
cafe_diff "$SEED" "$GAME"
cafe_shot 4-update

echo "== 5. the game-menu server asks to delete 8006 (tTemp2 flag 1)"
cafe_ask_removal 8006
cafe_wait_log "the request read" "remote delete request,gid=8006,flag=1" "$CAFE_REMOVAL_SECONDS"
cafe_await_row "8006 removed" "^0\|[0-9]*\|$" "$CAFE_REMOVAL_SECONDS"
cafe_row_line
[[ ! -e $GAME ]] || e2e_fail "the game folder is still there"
echo "   D:\\mydepot\\game8006\\ is gone"
e2e_await "tTemp2 emptied" "$CAFE_REMOVAL_SECONDS" cafe_temp2_empty
echo "   tTemp2 rows: $(cafe_external "select count(*) from tTemp2")"
cafe_shot 5-removal
cafe_vmhwm
cafe_stay_on_desktop
cafe_stop
cafe_exit_lines

echo "== café day: figures"
cafe_figures
cafe_leftovers
echo "== café day: done"
