#!/usr/bin/env bash
# The download road on embedded defaults: a generated 256 MiB game (fixed seeds) is seeded by one
# installed engine; the café server's kxtool reads the catalogue from a local fake of the cloud
# service, and its download manager registers and starts its own transfer service, downloads the
# game onto game disk D and marks it downloaded. Then the game's version 2 (a file renamed, one
# grown, one rewritten in the middle, one removed, one added) is published, and the new-version
# check updates the installed folder in place. Both run inside a private network with the fake
# tracker; each ends with the game's database row and a comparison of the folders.
set -euo pipefail
BUILD=$(realpath "$1")
ROOT=$(realpath "$(dirname "$0")/../..")
if ! unshare -rn true 2>/dev/null; then
  echo "== download: needs user namespaces for its private network; not shown on this machine"
  exit 0
fi
source "$ROOT/testing/e2e/lib.sh"
source "$ROOT/testing/e2e/download_lib.sh"
e2e_private_network "$0" "$@"
e2e_init "$BUILD/bin" "$BUILD/dist" download

e2e_timing swarmelsrv trackerWakeMs=100 announceIntervalUnitMs=20 passIntervalMs=100
e2e_timing download dispatch_tick_ms=500
e2e_tracker_start --interval 55
e2e_home seeder 9931
e2e_home leech 9932
dl_init
SEED=$(e2e_dir seeder)/games/game8006
GAME=$DL_DISK/mydepot/game8006

echo "== download: making a 256 MiB game"
dl_make_game_256 "$SEED"
echo "   $(find "$SEED" -type f | wc -l) files, $(dl_bytes "$SEED") bytes"

echo "== download: the seeder indexes and seeds it"
e2e_start seeder
TORRENT=$(dl_seed "$SEED" 8006)
echo "   torrent string $TORRENT"
game() { echo "gid=8006,name=game8006,gpath=game8006,torrent=$1,idcver=$2,gsize=$(dl_bytes "$SEED")"; }

show() { # kxtool download ARGS...: progress and task lines as they come, the log kept aside
  local log=$E2E_WORK/kxtool.$RANDOM.log
  [[ " ${E2E_STARTED[*]} " == *" leech "* ]] || E2E_STARTED+=(leech)
  e2e_env leech timeout -k 5 600 "$(e2e_dir leech)/kxtool" download "$@" 2>"$log" | sed -u 's/^/   /' ||
    { tail -n 20 "$log"; e2e_fail "kxtool download $*"; }
}
result() {
  echo "   tGameList row (status|svrver|gsvrpath): $(dl_row 8006)"
  diff -r -x "$DL_META" "$SEED" "$GAME" >/dev/null && echo "   D:\\mydepot\\game8006\\ is identical to the seed" ||
    e2e_fail "the game folder differs from the seed"
}

echo "== download: catalogue version 1 merged into kestrix.dat"
dl_catalogue 8 "$(game "$TORRENT" 1)"
echo "   tGameList row (status|svrver|gsvrpath): $(dl_row 8006)"
echo "== download: kxtool download 8006 (the manager starts the downloader's service)"
show 8006
result

echo "== download: version 2 published (renamed, grown, rewritten, removed, added)"
mv "$SEED/data/pack03.dat" "$SEED/data/pack03_new.dat"
e2e_make_game "$SEED" 12 grow.tmp:3000000 patch.tmp:262144 levels/map300.txt:40000:text
cat "$SEED/grow.tmp" >>"$SEED/bin/game"
dd if="$SEED/patch.tmp" of="$SEED/data/pack07.dat" bs=32768 seek=20 conv=notrunc status=none
rm "$SEED/grow.tmp" "$SEED/patch.tmp" "$SEED/data/maps/map010.txt"
TORRENT=$(dl_seed "$SEED" 8006)
echo "   torrent string $TORRENT"
dl_catalogue 9 "$(game "$TORRENT" 2)"
echo "   tGameList row (status|svrver|gsvrpath): $(dl_row 8006)"
echo "== download: kxtool download (the new-version check queues the update)"
show
result
