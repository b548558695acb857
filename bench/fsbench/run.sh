#!/usr/bin/env bash
# fsbench over one page-cached 1 GiB file, beside outside anchors measured in the same run (each
# side the best of three runs):
#   fsbench md5     vs md5sum                         (target: at least 0.9x)
#   fsbench crc32c  vs cat of the file to /dev/null   (target: at least 0.75x)
# Both sides read the file themselves, so each figure is read-and-hash throughput. CRC-32C
# (three interleaved hardware streams) hashes well over 10 GB/s on one core, several times faster
# than the kernel copies a page-cached file out (cat's whole cost, and about 80 % of fsbench
# crc32c's samples under perf), so its anchor is that read: at 0.75x of cat the hash adds a third
# to the read at most. zlib's CRC-32 through Python, the anchor before, is printed beside it; it
# is as read-bound, so a ratio to it measured the two reads more than the two hashes.
source "$(dirname "$0")/../lib.sh" "$@"
FSBENCH="$BUILD/bin/fsbench"
need_built "$FSBENCH"

file="$T/1g.bin"
head -c 1073741824 /dev/urandom > "$file"
cat "$file" > /dev/null  # page cache

calc() { awk "BEGIN { print $1 }"; }
seconds() { local s e; s=$(date +%s.%N); "$@" > "$T/out"; e=$(date +%s.%N); calc "$e - $s"; }
best_s() { # CMD...: the best of three wall times, in seconds
  local best=1e9 s
  for _ in 1 2 3; do s=$(seconds "$@"); best=$(calc "($s < $best) ? $s : $best"); done
  echo "$best"
}
mbps() { calc "1073741824 / $1 / 1000000"; }

md5sum_s=$(best_s md5sum "$file")
ours_md5_s=$(best_s "$FSBENCH" md5 "$file")
ours_md5=$(cut -d' ' -f2 "$T/out")
[ "$ours_md5" = "$(md5sum "$file" | cut -d' ' -f1)" ] || { echo "md5 mismatch"; exit 1; }

zlib_s=$(python3 - "$file" <<'PY'
import sys, time, zlib
buf = bytearray(256 * 1024); view = memoryview(buf); crc = 0
start = time.perf_counter()
with open(sys.argv[1], 'rb', buffering=0) as f:
    while True:
        n = f.readinto(buf)
        if not n:
            break
        crc = zlib.crc32(view[:n], crc)
print(time.perf_counter() - start)
PY
)
cat_to_null() { cat "$file" > /dev/null; }
cat_s=$(best_s cat_to_null)
ours_crc_s=$(best_s "$FSBENCH" crc32c "$file")

verdict() { if [ "$(calc "($1 >= $2) ? 1 : 0")" = 1 ]; then echo ok; else echo "BELOW TARGET"; fi; }
md5_ratio=$(calc "$md5sum_s / $ours_md5_s")
crc_ratio=$(calc "$cat_s / $ours_crc_s")
printf 'md5     fsbench %7.1f MB/s   md5sum       %7.1f MB/s   ratio %.2f (target >= 0.9) %s\n' \
  "$(mbps "$ours_md5_s")" "$(mbps "$md5sum_s")" "$md5_ratio" "$(verdict "$md5_ratio" 0.9)"
printf 'crc32c  fsbench %7.1f MB/s   cat (read)   %7.1f MB/s   ratio %.2f (target >= 0.75) %s\n' \
  "$(mbps "$ours_crc_s")" "$(mbps "$cat_s")" "$crc_ratio" "$(verdict "$crc_ratio" 0.75)"
printf 'crc32c  fsbench %7.1f MB/s   zlib crc32   %7.1f MB/s   ratio %.2f (zlib through Python, one run)\n' \
  "$(mbps "$ours_crc_s")" "$(mbps "$zlib_s")" "$(calc "$zlib_s / $ours_crc_s")"
