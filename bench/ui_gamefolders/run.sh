#!/usr/bin/env bash
# The downloaded page's folder steps beside the system's own tools, in the same run:
#  - a 256 MiB game of 2,000 files moved across file systems (kxtool game move-folder: copy,
#    flush, delete) beside `mv` of an identical copy followed by `sync -f` of the target (the
#    file system the move makes durable; a whole `sync` also waits for every other writer of the
#    disk), from the disk to a tmpfs (/dev/shm) and back. Goal: at most 1.3x.
#  - DeleteGameFolders of 12 games holding 20,000 files (kxtool game delete-folders) beside
#    `rm -rf` of an identical copy. Goal: at most 1.5x.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/kxtool"
KX=$BUILD/bin/kxtool
SHM=$(mktemp -d /dev/shm/kxbench.XXXXXX)
trap 'rm -rf "$SHM"; _bench_cleanup' EXIT
[ "$(stat -c %d "$SHM")" != "$(stat -c %d "$T")" ] || { echo "/dev/shm is on the disk: no second file system"; exit 1; }
mkdir -p "$T/d" "$SHM/e"
printf '[drives]\nD=%s/d\nE=%s/e\n' "$T" "$SHM" > "$T/config.ini"

# tree DIR FOLDERS FILES SIZE: FILES files of SIZE bytes spread over FOLDERS folders.
tree() {
  python3 - "$@" <<'PY'
import os, sys
root, folders, files, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = os.urandom(size)
for i in range(files):
    d = os.path.join(root, f"f{i % folders:03d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"{i:05d}.pak"), "wb") as f:
        f.write(data)
PY
}
ms() { local t0 t1; t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
verdict() { python3 -c "import sys; sys.exit(0 if $1 <= $3*max($2,1) else 1)" && echo ok || echo "BELOW TARGET"; }
mv_sync() { mv "$1" "$2" && sync -f "$2"; }

tree "$T/d/mydepot/9001" 40 2000 131072
cp -a "$T/d/mydepot/9001" "$T/d/anchor"
sync
ours=$(ms "$KX" --datadir "$T" game move-folder 'D:\mydepot\9001\' 'E:\mydepot\9001')
sync
anchor=$(ms mv_sync "$T/d/anchor" "$SHM/anchor")
echo "move 256 MiB, 2,000 files, disk to tmpfs: ${ours} ms, mv+sync ${anchor} ms," \
  "ratio $(python3 -c "print(f'{$ours/max($anchor,1):.2f}')") (at most 1.30) $(verdict "$ours" "$anchor" 1.3)"
sync
ours=$(ms "$KX" --datadir "$T" game move-folder 'E:\mydepot\9001' 'D:\back\9001')
anchor=$(ms mv_sync "$SHM/anchor" "$T/d/anchor")
echo "move 256 MiB, 2,000 files, tmpfs to disk: ${ours} ms, mv+sync ${anchor} ms," \
  "ratio $(python3 -c "print(f'{$ours/max($anchor,1):.2f}')") (at most 1.30) $(verdict "$ours" "$anchor" 1.3)"
rm -rf "$T/d/back" "$T/d/anchor"

paths=()
for g in $(seq 12); do
  tree "$T/d/del/$g" 10 1667 1024
  paths+=("D:\\del\\$g\\")
done
cp -a "$T/d/del" "$T/rm"
sync
ours=$(ms "$KX" --datadir "$T" game delete-folders "${paths[@]}")
[ -z "$(ls "$T/d/del")" ] || { echo "delete-folders left folders"; exit 1; }
anchor=$(ms rm -rf "$T/rm")
echo "delete 12 games, 20,004 files: ${ours} ms, rm -rf ${anchor} ms," \
  "ratio $(python3 -c "print(f'{$ours/max($anchor,1):.2f}')") (at most 1.50) $(verdict "$ours" "$anchor" 1.5)"
