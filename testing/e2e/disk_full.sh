#!/usr/bin/env bash
# A game disk that fills during a download: the download stops at the first failed write instead
# of receiving the rest of the game for nothing, the logs say which disk and why, and once room
# is made one more run completes the game.
#   1. game disk D is a 7.2 MB tmpfs (a mount namespace of the script's own); the free-space
#      checks of the download are answered through KX_FREE_BYTES, as on a café disk that other
#      writers fill after those checks; the seeder holds a 40 MB game;
#   2. kxtool download fails: "下载出错: (15)" and the full-disk line follow in its output, the
#      row goes back to 0;
#   3. the service log names the folder, the file, the disk and the error of the first failed
#      write; the folder ended within 2 s of it, and the seeder sent under 2 MB more than the
#      disk holds;
#   4. the disk grows to 100 MB and one more kxtool download completes the game, equal to the seed.
# Skipped (77) where user, network or mount namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/download_lib.sh"
e2e_private_network --mount "$0" "$@"
e2e_init "${1:?usage: disk_full.sh BIN_DIR DIST_DIR}" "${2:?usage: disk_full.sh BIN_DIR DIST_DIR}" diskfull

dl_quick_timing
e2e_tracker_start --interval 55
# lan_free off on both: loopback bytes are counted (the seeder's bytes sent are the measure).
e2e_home seeder 9931 '<options lan_free="0"/>'
e2e_home leech 9932 '<options lan_free="0"/>'
e2e_logview seeder
e2e_logview leech

# 1. The small game disk and the game.
e2e_mount_tmpfs "$E2E_WORK/D" 7200k || { echo "tmpfs cannot be mounted here: skipped"; exit 77; }
dl_init
[[ -n ${KX_FREE_BYTES:-} ]] || e2e_fail "the free-space checks are not answered for the small disk"
SEED=$(e2e_dir seeder)/games/game8006
e2e_make_game "$SEED" 51 bin/game.bin:20000000 data/pack1.dat:12000000 data/pack2.dat:8000000 readme.txt:4321
e2e_start seeder
e2e_rpc seeder limits 0 1073741824 >/dev/null || e2e_fail "the seeder's upload limit"
TORRENT=$(dl_seed "$SEED" 8006)
dl_catalogue 8 "gid=8006,name=game8006,gpath=game8006,torrent=$TORRENT,idcver=1,gsize=$(dl_bytes "$SEED")"

# 2. The download fails, and says why.
OUT=$E2E_WORK/download1.out
rc=0
dl_download "$OUT" 8006 || rc=$?
((rc == 1)) || e2e_fail "kxtool download 8006 on the small disk ended with $rc: $(tail -n 20 "$OUT")"
grep -qF '[8006:game8006]:  下载出错: (15)' "$OUT" || e2e_fail "no status line: $(tail -n 20 "$OUT")"
grep -qE '\[8006:game8006\]:  游戏盘已满:D 剩余[0-9.]+MB, 还需[0-9.]+MB' "$OUT" ||
  e2e_fail "no full-disk line: $(tail -n 20 "$OUT")"
[[ $(dl_row 8006) == '0|0|' ]] || e2e_fail "the row after the failure: $(dl_row 8006)"

# 3. The service log, and what was received after the first failed write.
SENT=$(dl_sent)
USED=$(df --output=used -B1 "$DL_DISK" | tail -n 1 | tr -d ' ')
LOG=$E2E_WORK/leech.service.txt
iconv -f UTF-16LE -t UTF-8 "$(e2e_dir leech)/tarnelservice/appdata/temp/swarmelsrv.log" | tr -d '\r' >"$LOG"
LINE=$(grep -m1 -F 'err(112): write of f(' "$LOG") || e2e_fail "no failed write: $(tail -n 20 "$LOG")"
for part in "in $DL_DISK/mydepot/game8006" 'failed (file ' 'There is not enough space on the disk.' \
  "Disk $DL_DISK (tmpfs, tmpfs)"; do
  [[ $LINE == *"$part"* ]] || e2e_fail "the failed write's line lacks '$part': $LINE"
done
FILE=$(sed -n 's/.*failed (file \([^)]*\)).*/\1/p' <<<"$LINE")
[[ -e $DL_DISK/mydepot/game8006/$FILE && -e $SEED/$FILE ]] || e2e_fail "the line names no file of the game: $LINE"
END_LINE=$(grep -m1 -F 'was downloaded unsuccessfully.' "$LOG") || e2e_fail "the folder did not end: $(tail -n 20 "$LOG")"
# Lines begin "YYMMDD.hhmmss.mmm> ".
ms_of() { awk -v t="${1:7:10}" 'BEGIN { print (substr(t,1,2)*3600 + substr(t,3,2)*60 + substr(t,5,2)) * 1000 + substr(t,8,3) }'; }
GAP=$(($(ms_of "$END_LINE") - $(ms_of "$LINE")))
((GAP >= 0 && GAP < 2000)) || e2e_fail "the folder ended $GAP ms after the first failed write"
AFTER=$((SENT - USED))
((AFTER < 2 * 1048576)) || e2e_fail "the seeder sent $SENT bytes, the disk holds $USED: $AFTER past what fits"
echo "disk full: the folder ended $GAP ms after the first failed write; $SENT bytes sent, $USED on the disk"

# 4. Room made: one more run completes the game.
mount -o remount,size=100m "$DL_DISK" || e2e_fail "the disk cannot grow"
OUT=$E2E_WORK/download2.out
dl_download "$OUT" 8006 || e2e_fail "kxtool download 8006 with room (exit $?): $(tail -n 20 "$OUT")"
dl_check_game "after room was made" "$SEED" 8006 1
echo "disk full: ok"
