#!/usr/bin/env bash
# Update planning beside outside anchors measured in the same run, hot cache:
#   a version pair of 512 MiB (renames, a grown file, a rewritten middle, a file moved between
#   folders, a new file made of blocks of other files):
#     fstool plan --mode 9: bytes left to fetch and wall time
#     rsync --no-whole-file --stats from the new version to a copy of the old: literal data, time
#   a complete 2 GiB folder: fstool plan --mode 4 (full verification) vs md5sum over the same
#   files (target: at most 1.5x)
#   a 256 MiB file with 100 bytes inserted at its start: fstool plan with the shift scan (23
#   workers) vs rsync --no-whole-file -I from the new version to a copy of the old
source "$(dirname "$0")/../lib.sh" "$@"
FSTOOL="$BUILD/bin/fstool"
need_built "$FSTOOL"
need_command rsync scripts/deps.sh
TAG=a17e3c95d20b4f68e91c7d04b6a25f3e
export KX_FREE_BYTES=1125899906842624  # planning keeps a margin of several GB; not the point here

calc() { awk "BEGIN { print $1 }"; }
now() { date +%s.%N; }

# ---- the version pair ----
v1="$T/v1"; v2="$T/v2"
mkdir -p "$v1/data" "$v1/maps" "$v1/bin"
for i in $(seq -w 1 14); do head -c 33554432 /dev/urandom > "$v1/data/f$i.pak"; done
head -c 20000000 /dev/urandom > "$v1/bin/game.exe"
head -c 13000000 /dev/urandom > "$v1/maps/m1.dat"
echo "volume=7" > "$v1/cfg.ini"
cp -a "$v1" "$v2"
mv "$v2/data/f01.pak" "$v2/data/f01_v2.pak"; mv "$v2/data/f02.pak" "$v2/data/f02_v2.pak"
mv "$v2/data/f03.pak" "$v2/data/f03_v2.pak"
head -c 5000000 /dev/urandom >> "$v2/bin/game.exe"
dd if=/dev/urandom of="$v2/data/f04.pak" bs=32768 seek=300 count=32 conv=notrunc status=none
mkdir -p "$v2/levels"; mv "$v2/maps/m1.dat" "$v2/levels/m1.dat"
python3 - "$v1/data" "$v2/data/combo.pak" <<'PY'
import os, random, sys
rng = random.Random(5)
with open(sys.argv[2], "wb") as out:
    for _ in range(160):
        src = f"{sys.argv[1]}/f{rng.randrange(5, 15):02d}.pak"
        with open(src, "rb") as f:
            f.seek(rng.randrange(1024) * 32768)
            out.write(f.read(32768))
    out.write(os.urandom(2 << 20))
PY
"$FSTOOL" create "$v1" --time "$(date +%s)" > /dev/null
"$FSTOOL" create "$v2" --time "$(date +%s)" > /dev/null
old="$T/old"; cp -a "$v1" "$old"
mv "$old/$TAG/$TAG.fpt" "$old/$TAG/$TAG.fpt.bak"; cp "$v2/$TAG/$TAG.tor" "$old/$TAG/$TAG.tor"
copy="$T/copy"; cp -a "$v1" "$copy"; rm -rf "$copy/$TAG"
cat "$v1"/*/* "$v2"/*/* > /dev/null

s=$(now); "$FSTOOL" plan "$old" --mode 9 > "$T/plan.out"; e=$(now)
plan_time=$(calc "$e - $s")
fetch=$(sed -n 's/^下载=//p' "$T/plan.out")
s=$(now); rsync -a --no-whole-file --stats --exclude "$TAG" "$v2/" "$copy/" > "$T/rsync.out"; e=$(now)
rsync_time=$(calc "$e - $s")
literal=$(sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' "$T/rsync.out" | tr -d ,)
total=$(du -sb --exclude "$TAG" "$v2" | cut -f1)
echo "version pair: $((total >> 20)) MiB new version"
grep -E '^(正位|偏移|外部|补丁|更名)=' "$T/plan.out" | tr '\n' ' '; echo
printf 'fstool plan --mode 9: fetch %d bytes, %.2f s\n' "$fetch" "$plan_time"
printf 'rsync --no-whole-file: literal data %d bytes, %.2f s\n' "$literal" "$rsync_time"
rm -rf "$v1" "$v2" "$old" "$copy"

# ---- full verification of a complete 2 GiB folder ----
big="$T/big"; mkdir -p "$big"
for i in $(seq -w 1 64); do head -c 33554432 /dev/urandom > "$big/f$i.bin"; done
"$FSTOOL" create "$big" --time "$(date +%s)" > /dev/null
cat "$big"/*.bin > /dev/null
best() {
  local b="" s e t
  for _ in 1 2; do
    s=$(now); "$@" > "$T/out" 2>&1; e=$(now); t=$(calc "$e - $s")
    if [ -z "$b" ] || [ "$(calc "($t < $b) ? 1 : 0")" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
md5_time=$(best md5sum "$big"/*.bin)
verify_time=$(best "$FSTOOL" plan "$big" --mode 4)
grep -q '^下载=0$' "$T/out" || { echo "verification found sectors missing"; cat "$T/out"; exit 1; }
ratio=$(calc "$verify_time / $md5_time")
printf 'fstool plan --mode 4 on 2 GiB: %.2f s; md5sum: %.2f s; ratio %.2f (target <= 1.5) %s\n' \
  "$verify_time" "$md5_time" "$ratio" "$(goal "$ratio <= 1.5")"
rm -rf "$big"

# ---- shift scan: 100 bytes inserted at the start of a 256 MiB file ----
old="$T/shift_old"; new="$T/shift_new"; mkdir -p "$old/data" "$new/data"
head -c 268435456 /dev/urandom > "$old/data/big.bin"
{ head -c 100 /dev/urandom; cat "$old/data/big.bin"; } > "$new/data/big.bin"
"$FSTOOL" create "$old" --time "$(date +%s)" > /dev/null
"$FSTOOL" create "$new" --time "$(date +%s)" > /dev/null
mv "$old/$TAG/$TAG.fpt" "$old/$TAG/$TAG.fpt.bak"; cp "$new/$TAG/$TAG.tor" "$old/$TAG/$TAG.tor"
copy="$T/shift_copy"; cp -a "$old" "$copy"; rm -rf "$copy/$TAG"
cat "$old/data/big.bin" "$new/data/big.bin" > /dev/null
s=$(now); "$FSTOOL" plan "$old" --mode $((3 | 23 << 8)) > "$T/plan.out"; e=$(now)
scan_time=$(calc "$e - $s")
fetch=$(sed -n 's/^下载=//p' "$T/plan.out")
s=$(now); rsync -a --no-whole-file -I --stats --exclude "$TAG" "$new/" "$copy/" > "$T/rsync.out"; e=$(now)
rsync_time=$(calc "$e - $s")
literal=$(sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' "$T/rsync.out" | tr -d ,)
printf 'shift scan (23 workers), 256 MiB shifted by 100 bytes: fetch %d bytes, %.2f s; rsync -I: literal %d bytes, %.2f s; ratio %.2f\n' \
  "$fetch" "$scan_time" "$literal" "$rsync_time" "$(calc "$scan_time / $rsync_time")"
