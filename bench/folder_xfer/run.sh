#!/usr/bin/env bash
# fstool xfer over about 1 GiB of random files (a seed made by fstool create, a fresh leech),
# beside md5sum over the same files in the same run: MD5 verification of every received sector
# bounds the transfer (target: at least 0.7x md5sum). Also checks that the leech ends identical,
# and that peak memory (the leech's buffer pool, and the whole process beside it) stays within
# the queued ranges x 512 KiB + 16 MiB.
source "$(dirname "$0")/../lib.sh" "$@"
FSTOOL="$BUILD/bin/fstool"
need_built "$FSTOOL"
WINDOW=32

mkdir -p "$T/seed/a" "$T/seed/b/c"
# 40 large files, 200 medium ones, 400 small ones; every size leaves a last sector above 36 bytes.
python3 - "$T/seed" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(7)
def put(path, size):
    with open(os.path.join(root, path), "wb") as f:
        f.write(os.urandom(size))
for i in range(40): put(f"a/large{i:02}.bin", 24 * 2**20 + random.randrange(100, 30000))
for i in range(200): put(f"b/mid{i:03}.bin", 2**20 + random.randrange(100, 30000))
for i in range(400): put(f"b/c/small{i:03}.bin", random.randrange(1000, 32768))
PY
"$FSTOOL" create "$T/seed" --time "$(date +%s)" > /dev/null
bytes=$(find "$T/seed" -type f -not -path '*a17e3c95d20b4f68e91c7d04b6a25f3e*' -printf '%s\n' | awk '{s+=$1} END {print s}')

# Both sides run with the seed's files in the page cache.
find "$T/seed" -type f -print0 | xargs -0 cat > /dev/null
t0=$(date +%s%N)
find "$T/seed" -type f -not -path '*a17e3c95d20b4f68e91c7d04b6a25f3e*' -print0 | xargs -0 md5sum > /dev/null
t1=$(date +%s%N)
md5_mb_s=$(awk -v b="$bytes" -v ns=$((t1 - t0)) 'BEGIN {printf "%.1f", b / (ns / 1e9) / 1e6}')

"$FSTOOL" xfer "$T/seed" "$T/leech" --window $WINDOW > "$T/xfer.txt"
xfer_mb_s=$(awk '$1 == "throughput_mb_s" {print $2}' "$T/xfer.txt")
peak_kib=$(awk '$1 == "peak_rss_kib" {print $2}' "$T/xfer.txt")
pool_kib=$(awk '$1 == "pool_kib" {print $2}' "$T/xfer.txt")
bitmap=$(awk '$1 == "bitmap" {print $2}' "$T/xfer.txt")
if diff -r -x a17e3c95d20b4f68e91c7d04b6a25f3e "$T/seed" "$T/leech" > /dev/null; then same=identical; else same=DIFFERENT; fi
bound_kib=$((WINDOW * 512 + 16 * 1024))

echo "data: $(find "$T/seed" -type f -not -path '*a17e3c95d20b4f68e91c7d04b6a25f3e*' | wc -l) files, $bytes bytes"
echo "fstool xfer: ${xfer_mb_s} MB/s | md5sum: ${md5_mb_s} MB/s | ratio $(awk -v a="$xfer_mb_s" -v b="$md5_mb_s" 'BEGIN {printf "%.2f", a / b}') (target >= 0.7) $(goal "$xfer_mb_s >= 0.7 * $md5_mb_s")"
echo "leech: files $same, bitmap $bitmap"
echo "peak memory: buffer pool ${pool_kib} KiB, whole process ${peak_kib} KiB | bound ${WINDOW} queued x 512 KiB + 16 MiB = ${bound_kib} KiB $(goal "$pool_kib <= $bound_kib && $peak_kib <= $bound_kib")"
