#!/usr/bin/env bash
# 批量添加 over whole install trees: three games of the cloud already lie on game disk D of the
# café server, at depth 4 (D:\games\online\<game>\), copied there by hand. Two carry the cloud's
# images (dated, as the cloud dates them); the third was indexed on the spot without a time
# (created time 0) and one of its files is an older version.
#   1. the seeder indexes and seeds the three games (dated images), the catalogue names them with
#      their time stamps as versions, the café server's kxtool merges it;
#   2. kxui batch-add --depth 4 --import finds and registers the three; the downloaded page 已下载
#      lists all three at once and again after a restart (a new process over the same data);
#   3. the update check that follows (a new catalogue document merged, then kxtool download's
#      new-version check) updates only the undated game, in place: the bytes fetched are far
#      below the game's size, the other two fetch nothing; all three stay on 已下载.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/download_lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: batch_add.sh BIN_DIR DIST_DIR}" "${2:?usage: batch_add.sh BIN_DIR DIST_DIR}" batchadd

dl_quick_timing
e2e_tracker_start --interval 55
# lan_free off: the seeder's bytes sent are the evidence of what the update fetched.
e2e_home seeder 9931 '<options lan_free="0"/>'
e2e_home leech 9932 '<options lan_free="0"/>'
e2e_logview seeder
e2e_logview leech
dl_init
GAMES=$(e2e_dir seeder)/games
ONLINE=$DL_DISK/games/online
STAMP=1765000000

# 1. The cloud's games, dated, and the catalogue that names them.
e2e_make_game "$GAMES/game8101" 101 game.bin:3000000 data/a.dat:1000000
e2e_make_game "$GAMES/game8102" 102 game.bin:2000000 readme.txt:30000:text
e2e_make_game "$GAMES/game8103" 103 game.bin:4000000 data/pack.dat:3000000 data/maps.txt:200000:text
e2e_start seeder
e2e_rpc seeder limits 0 1073741824 >/dev/null || e2e_fail "the seeder's upload limit"
declare -A TORRENT=()
for gid in 8101 8102 8103; do TORRENT[$gid]=$(dl_seed "$GAMES/game$gid" "$gid" $((STAMP + gid))); done
catalogue() {
  local gid specs=()
  for gid in 8101 8102 8103; do
    specs+=("gid=$gid,name=game$gid,gpath=game$gid,torrent=${TORRENT[$gid]},idcver=$((STAMP + gid)),gsize=$(dl_bytes "$GAMES/game$gid")")
  done
  dl_catalogue "$1" "${specs[@]}"
}
catalogue 8

# The café's copies: 8101 and 8102 whole with their images; 8103 with an older data/pack.dat,
# indexed here without a time.
mkdir -p "$ONLINE"
cp -a "$GAMES/game8101" "$GAMES/game8102" "$ONLINE/"
mkdir -p "$ONLINE/game8103"
cp -a "$GAMES/game8103/game.bin" "$GAMES/game8103/data" "$ONLINE/game8103/"
printf 'an older version of the pack' | dd of="$ONLINE/game8103/data/pack.dat" bs=1 seek=1000000 conv=notrunc status=none
out=$("$E2E_BIN/fstool" create "$ONLINE/game8103" --rid 8103) || e2e_fail "fstool create of the undated copy: $out"
"$E2E_BIN/fstool" info "$ONLINE/game8103/$DL_META/$DL_META.tor" | grep -qE '^slot2 created_time 0$' ||
  e2e_fail "the café's copy of 8103 is dated: $("$E2E_BIN/fstool" info "$ONLINE/game8103/$DL_META/$DL_META.tor")"

# 2. 批量添加, and 已下载 at once and after a restart.
kxui() { e2e_env leech "$E2E_BIN/kxui" --datadir "$(e2e_dir leech)" "$@"; }
OUT=$E2E_WORK/batchadd.out
kxui batch-add --depth 4 --import >"$OUT" 2>&1 || e2e_fail "kxui batch-add: $(tail -n 20 "$OUT")"
sed 's/^/   /' "$OUT" | grep -E 'found|imported|已下载'
for gid in 8101 8102 8103; do
  grep -qE "^found: $gid\|game$gid\|D:\\\\games\\\\online\\\\game$gid\\\\\|" "$OUT" || e2e_fail "batch-add did not find $gid"
done
grep -qx 'found: 3 games' "$OUT" || e2e_fail "batch-add found other games: $(grep '^found' "$OUT")"
downloaded_three() { # WHAT FILE: the page lists exactly the three games as downloaded
  local gid
  for gid in 8101 8102 8103; do
    grep -qxF "已下载: $gid|已下载|D:\\games\\online\\game$gid\\" "$2" || e2e_fail "$1: 已下载 lacks $gid: $(grep '^已下载' "$2")"
  done
  grep -qx '已下载: 3 games' "$2" || e2e_fail "$1: $(grep '^已下载' "$2")"
}
downloaded_three "after 批量添加" "$OUT"
[[ $(dl_row 8103) == "1|1|D:\\games\\online\\game8103\\" ]] || e2e_fail "row of the undated game: $(dl_row 8103)"
[[ $(dl_row 8101) == "1|$((STAMP + 8101))|D:\\games\\online\\game8101\\" ]] || e2e_fail "row of 8101: $(dl_row 8101)"
OUT=$E2E_WORK/restart.out
kxui downloaded >"$OUT" 2>&1 || e2e_fail "kxui downloaded: $(tail -n 20 "$OUT")"
downloaded_three "after a restart" "$OUT"
echo "   a restart lists the three on 已下载 again"

# 3. The update check: a new document merged marks only the undated game; the manager's
# new-version check updates it in place.
catalogue 9
[[ $(dl_row 8103) == "3|1|D:\\games\\online\\game8103\\" ]] || e2e_fail "8103 after the merge: $(dl_row 8103)"
[[ $(dl_row 8101) == "1|$((STAMP + 8101))|D:\\games\\online\\game8101\\" ]] || e2e_fail "8101 after the merge: $(dl_row 8101)"
BEFORE=$(dl_sent)
OUT=$E2E_WORK/update.out
dl_download "$OUT" || e2e_fail "kxtool download (the update check, exit $?): $(tail -n 20 "$OUT")"
grep -qF '[8103:game8103]:  下载完成,更新量' "$OUT" || e2e_fail "8103 was not updated: $(tail -n 20 "$OUT")"
! grep -qE '^\[810[12]:' "$OUT" || e2e_fail "a dated game was queued: $(grep -E '^\[810[12]:' "$OUT")"
diff -r -x "$DL_META" "$GAMES/game8103" "$ONLINE/game8103" || e2e_fail "8103 differs from the cloud's after the update"
[[ $(dl_row 8103) == "1|$((STAMP + 8103))|D:\\games\\online\\game8103\\" ]] || e2e_fail "8103 after the update: $(dl_row 8103)"
SENT=$(($(dl_sent) - BEFORE))
SIZE=$(dl_bytes "$GAMES/game8103")
echo "   the update of 8103 fetched $SENT bytes of the game's $SIZE ($(grep -oF '下载完成,更新量' "$OUT" | head -1)$(sed -n 's/.*下载完成,更新量\([^ ]*\).*/\1/p' "$OUT" | head -1))"
((SENT * 4 < SIZE)) || e2e_fail "the update of 8103 fetched $SENT bytes of $SIZE: not only what differs"
OUT=$E2E_WORK/after.out
kxui downloaded >"$OUT" 2>&1 || e2e_fail "kxui downloaded: $(tail -n 20 "$OUT")"
downloaded_three "after the update" "$OUT"
echo "batch add: ok"
