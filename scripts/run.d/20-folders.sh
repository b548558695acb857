#!/usr/bin/env bash
# The file-store road on embedded defaults: a game folder is indexed into its torrent image, and
# an empty folder on the downloading side receives it range by range through the same verified
# write-behind path the transfer service uses; both folders are then compared.
set -euo pipefail
BUILD=$1
FSTOOL="$BUILD/bin/fstool"
WORK="$BUILD/run/folders"
rm -rf "$WORK"
mkdir -p "$WORK/seed/bin" "$WORK/seed/data/maps"

echo "== folders: making a 256 MiB game folder"
python3 - "$WORK/seed" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(11)
def put(path, size):
    with open(os.path.join(root, path), "wb") as f:
        f.write(os.urandom(size))
put("bin/game", 48 * 2**20 + 12345)
for i in range(64):
    put(f"data/pack{i:02}.dat", 3 * 2**20 + random.randrange(0, 65536))
for i in range(200):
    put(f"data/maps/map{i:03}.txt", random.randrange(1, 40000))
PY

echo "== folders: indexing (ContentId)"
"$FSTOOL" create "$WORK/seed"
META=a17e3c95d20b4f68e91c7d04b6a25f3e
echo "== folders: fresh install: an empty folder with only the seed's container is planned"
mkdir -p "$WORK/leech/$META"
cp "$WORK/seed/$META/$META.tor" "$WORK/leech/$META/"
"$FSTOOL" plan "$WORK/leech" --mode 9
echo "== folders: transferring the missing sectors into it"
"$FSTOOL" xfer "$WORK/seed" "$WORK/leech"
diff -r -x "$META" "$WORK/seed" "$WORK/leech" && echo "leech is identical to the seed"

echo "== folders: a new version of the game (files renamed, grown, rewritten in the middle, moved)"
cp -a "$WORK/seed" "$WORK/v2"
rm -rf "$WORK/v2/$META"
mv "$WORK/v2/data/pack03.dat" "$WORK/v2/data/pack03_new.dat"
head -c 3000000 /dev/urandom >> "$WORK/v2/bin/game"
dd if=/dev/urandom of="$WORK/v2/data/pack07.dat" bs=32768 seek=20 count=8 conv=notrunc status=none
mkdir -p "$WORK/v2/levels" && mv "$WORK/v2/data/maps/map010.txt" "$WORK/v2/levels/map010.txt"
"$FSTOOL" create "$WORK/v2"
echo "== folders: the installed folder plans its update in place (data already on disk is reused)"
mv "$WORK/leech/$META/$META.fpt" "$WORK/leech/$META/$META.fpt.bak"
cp "$WORK/v2/$META/$META.tor" "$WORK/leech/$META/"
"$FSTOOL" plan "$WORK/leech" --mode 9 | grep -E '^(正位|偏移|外部|补丁|更名|下载|result)='
echo "== folders: transferring only what is missing"
"$FSTOOL" xfer "$WORK/v2" "$WORK/leech" | grep -E '^(bytes|seconds|bitmap) '
diff -r -x "$META" "$WORK/v2" "$WORK/leech" && echo "installed folder is identical to the new version"
