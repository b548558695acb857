#!/usr/bin/env bash
# A game of the catalogue downloaded end to end on one machine, as the café's server does it: a
# seeder engine holds the game, the fake tracker brings the two engines together, the fake
# catalogue service announces the game, and the downloader's kxtool runs the download manager,
# which registers and starts its own transfer service through the service manager.
#   1. the seeder indexes game 8006 (apitool create-torrent) and seeds it;
#   2. a catalogue naming it (version 1, the seeder's string) is merged (kxtool sync-once);
#   3. kxtool download 8006: the folder equals the seed, the row reads 1|1|D:\mydepot\game8006\,
#      the downloader's engine holds only that folder, the seeder sent bytes;
#   4. the seeder publishes version 2 (a file changed, one removed, one added); once merged the
#      row is at 3, and kxtool download with no game lets the new-version check queue the
#      update, which reuses the data in place: the seeder sends less than the game's size;
#   5. a game nobody seeds fails on the index time-out and its row goes back to 0;
#   6. the download procedure alone (kxtool task run) fetches game 8020 and then its version 2.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/download_lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: game_download.sh BIN_DIR DIST_DIR}" "${2:?usage: game_download.sh BIN_DIR DIST_DIR}" download

dl_quick_timing
e2e_tracker_start --interval 55
# Loopback peers count as the local network, whose bytes are neither held back nor counted while
# no limit is set or lan_free is on; the seeder's bytes sent are checked, so lan_free is off and
# the seeder gets an upload limit far above what loopback moves.
e2e_home seeder 9931 '<options lan_free="0"/>'
e2e_home leech 9932 '<options lan_free="0"/>'
e2e_logview seeder
e2e_logview leech
dl_init
# Minutes of 1 s (kxtool download --minute-s 1) make the index time-out 3 s.
DL_CONFIG_EXTRA=$'[update]\ndowloadindextimeout=3'
SEED=$(e2e_dir seeder)/games/game8006
SEED20=$(e2e_dir seeder)/games/game8020
UNSEEDED='gid=8010,name=game8010,gpath=game8010,torrent=8010-1700000000-0123456789abcdef0123456789abcdef'

# 1. The games, indexed and seeded.
e2e_make_game "$SEED" 43 bin/game.bin:6000000 data/pack1.dat:4194304 data/pack2.dat:3000000 \
  data/old.dat:1000000 data/maps/m1.txt:12345 data/empty.dat:0 readme.txt:65537 data/words.txt:900000:text
e2e_make_game "$SEED20" 20 game.bin:9000000 data/a.dat:5000000 data/gone.dat:2000000 data/b.txt:777:text
e2e_start seeder
e2e_rpc seeder limits 0 1073741824 >/dev/null || e2e_fail "the seeder's upload limit"
TORRENT=$(dl_seed "$SEED" 8006)
TORRENT20=$(dl_seed "$SEED20" 8020)
game() { echo "gid=$1,name=game$1,gpath=game$1,torrent=$2,idcver=$3,gsize=$4"; }

# 2. The catalogue.
dl_catalogue 8 "$(game 8006 "$TORRENT" 1 "$(dl_bytes "$SEED")")" "$(game 8020 "$TORRENT20" 1 "$(dl_bytes "$SEED20")")" \
  "$UNSEEDED"
[[ $(dl_row 8006) == '0|0|' ]] || e2e_fail "row after the merge: $(dl_row 8006)"

# 3. The download through the manager.
only_folder() { # WHAT: the downloader's engine holds exactly one folder
  local out
  out=$(e2e_apitool leech enum --all)
  [[ $(grep -cE '^[^ ]+ [0-9]+ [0-9]+ [0-9]+ /' <<<"$out") == 1 ]] || e2e_fail "$1: the downloader's folders: $out"
}
! e2e_svc leech query swarmelsrv >/dev/null 2>&1 || e2e_fail "the downloader's service is registered before kxtool ran"
OUT=$E2E_WORK/download1.out
dl_download "$OUT" 8006 || e2e_fail "kxtool download 8006 (exit $?): $(tail -n 20 "$OUT")"
e2e_svc leech config swarmelsrv | grep -qxF "binary: \"$(e2e_dir leech)/tarnelservice/swarmelsrv\"" ||
  e2e_fail "the service record kxtool made: $(e2e_svc leech config swarmelsrv)"
for line in '[8006:game8006]:  开始下载' "[8006:game8006]:  下载路径=D:\\mydepot\\game8006\\" '[8006:game8006]:  下载完成,更新量'; do
  grep -qF "$line" "$OUT" || e2e_fail "no task line '$line': $(tail -n 20 "$OUT")"
done
dl_check_game download "$SEED" 8006 1
only_folder download
SENT1=$(dl_sent)
((SENT1 > 0)) || e2e_fail "the seeder sent no bytes: $(e2e_rpc seeder conninfo)"

# 4. Version 2: a file changed in place, one removed, one added.
printf 'version two' | dd of="$SEED/data/pack2.dat" bs=1 seek=1500000 conv=notrunc status=none
rm "$SEED/data/old.dat"
e2e_make_game "$SEED" 44 data/new.dat:700000
TORRENT2=$(dl_seed "$SEED" 8006)
[[ $TORRENT2 != "$TORRENT" ]] || e2e_fail "version 2 kept the string $TORRENT"
dl_catalogue 9 "$(game 8006 "$TORRENT2" 2 "$(dl_bytes "$SEED")")" "$(game 8020 "$TORRENT20" 1 "$(dl_bytes "$SEED20")")" \
  "$UNSEEDED"
[[ $(dl_row 8006) == "3|1|D:\\mydepot\\game8006\\" ]] || e2e_fail "row after the version 2 merge: $(dl_row 8006)"
OUT=$E2E_WORK/download2.out
dl_download "$OUT" || e2e_fail "kxtool download (the update, exit $?): $(tail -n 20 "$OUT")"
grep -qF '[8006:game8006]:  下载完成,更新量' "$OUT" || e2e_fail "the update did not run: $(tail -n 20 "$OUT")"
dl_check_game update "$SEED" 8006 2
only_folder update
[[ ! -e $DL_DISK/mydepot/game8006/data/old.dat ]] || e2e_fail "the removed file is still there"
SENT2=$(($(dl_sent) - SENT1))
((SENT2 < $(dl_bytes "$SEED"))) || e2e_fail "the update sent $SENT2 bytes, the game has $(dl_bytes "$SEED")"
echo "the update moved $SENT2 of $(dl_bytes "$SEED") bytes"

# 5. A game nobody seeds: the index phase times out and the row returns to 0.
OUT=$E2E_WORK/download3.out
rc=0
dl_download "$OUT" 8010 --minute-s 1 || rc=$?
((rc == 1)) || e2e_fail "kxtool download 8010 ended with $rc: $(tail -n 20 "$OUT")"
grep -qF '[8010:game8010]:  下载种子超时。任务取消' "$OUT" || e2e_fail "no index time-out: $(tail -n 20 "$OUT")"
[[ $(dl_row 8010) == '0|0|' ]] || e2e_fail "row of the unseeded game: $(dl_row 8010)"
only_folder "the unseeded game"

# 6. The procedure alone: game 8020 downloaded, then updated in place to its version 2.
OUT=$E2E_WORK/taskrun1.out
dl_task_run "$OUT" 8020 || e2e_fail "kxtool task run 8020 (exit $?): $(tail -n 20 "$OUT")"
grep -qF "[8020:game8020]:  下载路径=D:\\mydepot\\game8020\\" "$OUT" || e2e_fail "task run: $(tail -n 20 "$OUT")"
dl_check_game "task run" "$SEED20" 8020 1
BEFORE=$(dl_sent)
printf 'v2' >>"$SEED20/data/a.dat"
rm "$SEED20/data/gone.dat"
e2e_make_game "$SEED20" 21 data/c.dat:300000
TORRENT20=$(dl_seed "$SEED20" 8020)
dl_catalogue 10 "$(game 8006 "$TORRENT2" 2 "$(dl_bytes "$SEED")")" "$(game 8020 "$TORRENT20" 2 "$(dl_bytes "$SEED20")")" \
  "$UNSEEDED"
OUT=$E2E_WORK/taskrun2.out
dl_task_run "$OUT" 8020 || e2e_fail "kxtool task run 8020, version 2 (exit $?): $(tail -n 20 "$OUT")"
dl_check_game "task run update" "$SEED20" 8020 2
[[ ! -e $DL_DISK/mydepot/game8020/data/gone.dat ]] || e2e_fail "task run update: the removed file is still there"
SENT20=$(($(dl_sent) - BEFORE))
((SENT20 < $(dl_bytes "$SEED20"))) || e2e_fail "the task run update sent $SENT20 bytes of $(dl_bytes "$SEED20")"
echo "game download: ok"
