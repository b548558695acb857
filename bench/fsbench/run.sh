#!/usr/bin/env bash
# fsbench over one page-cached 1 GiB file, beside outside anchors measured in the same run:
#   fsbench md5     vs md5sum                    (target: at least 0.9x)
#   fsbench crc32c  vs zlib crc32 through Python (target: at least 2x)
# Both sides read the file themselves, so each figure is read-and-hash throughput.
source "$(dirname "$0")/../lib.sh" "$@"
FSBENCH="$BUILD/bin/fsbench"
need_built "$FSBENCH"

file="$T/1g.bin"
head -c 1073741824 /dev/urandom > "$file"
cat "$file" > /dev/null  # page cache

calc() { awk "BEGIN { print $1 }"; }
seconds() { local s e; s=$(date +%s.%N); "$@" > "$T/out"; e=$(date +%s.%N); calc "$e - $s"; }
mbps() { calc "1073741824 / $1 / 1000000"; }

md5sum_s=$(seconds md5sum "$file")
ours_md5_s=$(seconds "$FSBENCH" md5 "$file")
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
ours_crc_s=$(seconds "$FSBENCH" crc32c "$file")

verdict() { if [ "$(calc "($1 >= $2) ? 1 : 0")" = 1 ]; then echo ok; else echo "BELOW TARGET"; fi; }
md5_ratio=$(calc "$md5sum_s / $ours_md5_s")
crc_ratio=$(calc "$zlib_s / $ours_crc_s")
printf 'md5     fsbench %7.1f MB/s   md5sum       %7.1f MB/s   ratio %.2f (target >= 0.9) %s\n' \
  "$(mbps "$ours_md5_s")" "$(mbps "$md5sum_s")" "$md5_ratio" "$(verdict "$md5_ratio" 0.9)"
printf 'crc32c  fsbench %7.1f MB/s   zlib crc32   %7.1f MB/s   ratio %.2f (target >= 2)   %s\n' \
  "$(mbps "$ours_crc_s")" "$(mbps "$zlib_s")" "$crc_ratio" "$(verdict "$crc_ratio" 2)"
