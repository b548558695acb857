#!/usr/bin/env bash
# Folder indexing (fstool create) beside outside anchors measured in the same run, hot cache:
#   1 GiB of random data in 64 files:
#     fstool create --threads 1   vs md5sum over the same files      (target: at most 1.6x)
#     fstool create (all cores)   vs mktorrent -l 15 with all cores (at most 20)  (target: faster)
#   256 MiB of text-like data in 16 files (every sector is compressed to weigh the ratio):
#     fstool create, one thread and all cores, as multiples of md5sum (reported)
source "$(dirname "$0")/../lib.sh" "$@"
FSTOOL="$BUILD/bin/fstool"
need_built "$FSTOOL"
need_command mktorrent scripts/deps.sh
CORES=$(nproc)

mkdir "$T/random" "$T/text"
for i in $(seq -w 1 64); do head -c 16777216 /dev/urandom > "$T/random/f$i.bin"; done
python3 - "$T/text" <<'PY'
import random, sys
rng = random.Random(1)
words = [w + " " for w in "the of game level map sound texture player score menu config value file data".split()]
words += ["\r\n", "= ", "1 ", "0 ", "[section]\r\n", "path=D:\\games\\"]
block = "".join(rng.choices(words, k=1 << 20)).encode()[: 8 << 20]
for i in range(16):
    with open(f"{sys.argv[1]}/t{i:02d}.txt", "wb") as f:
        for j in range(2):
            k = rng.randrange(len(block))
            f.write(block[k:] + block[:k])
PY
cat "$T"/random/* "$T"/text/* > /dev/null  # page cache

calc() { awk "BEGIN { print $1 }"; }
# Best wall time of two runs, in seconds.
best() {
  local b="" s e t
  for _ in 1 2; do
    s=$(date +%s.%N); "$@" > "$T/out" 2>&1; e=$(date +%s.%N); t=$(calc "$e - $s")
    if [ -z "$b" ] || [ "$(calc "($t < $b) ? 1 : 0")" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
verdict() { if [ "$(calc "($1 <= $2) ? 1 : 0")" = 1 ]; then echo ok; else echo "BELOW TARGET"; fi; }

# Images carry a time stamp, as the cloud's do; one stamp for all, so the ContentIds compare.
STAMP=$(date +%s)
md5_s=$(best md5sum "$T"/random/*.bin)
one_s=$(best "$FSTOOL" create "$T/random" --threads 1 --time "$STAMP")
id_one=$(cat "$T/out")
all_s=$(best "$FSTOOL" create "$T/random" --time "$STAMP")
id_all=$(cat "$T/out")
[ "$id_one" = "$id_all" ] || { echo "ContentId differs between 1 and $CORES threads"; exit 1; }
# mktorrent takes at most 20 threads and will not replace its output file.
MK_THREADS=$(( CORES < 20 ? CORES : 20 ))
mk() { rm -f "$T/x.torrent"; mktorrent -l 15 -t "$MK_THREADS" -a http://127.0.0.1/ -o "$T/x.torrent" "$T/random"; }
mk_s=$(best mk)

tmd5_s=$(best md5sum "$T"/text/*.txt)
tone_s=$(best "$FSTOOL" create "$T/text" --threads 1 --time "$STAMP")
tall_s=$(best "$FSTOOL" create "$T/text" --time "$STAMP")

r1=$(calc "$one_s / $md5_s"); rall=$(calc "$all_s / $mk_s")
printf 'random 1 GiB: fstool 1 thread %6.2f s   md5sum %6.2f s   ratio %.2f (target <= 1.6) %s\n' "$one_s" "$md5_s" "$r1" "$(verdict "$r1" 1.6)"
printf 'random 1 GiB: fstool %2d cores %6.2f s   mktorrent -t %d %6.2f s   ratio %.2f (target < 1) %s\n' \
  "$CORES" "$all_s" "$MK_THREADS" "$mk_s" "$rall" "$(verdict "$rall" 0.999)"
printf 'text 256 MiB: fstool 1 thread %6.2f s, %d cores %6.2f s   md5sum %6.2f s   ratios %.2f / %.2f\n' \
  "$tone_s" "$CORES" "$tall_s" "$tmd5_s" "$(calc "$tone_s / $tmd5_s")" "$(calc "$tall_s / $tmd5_s")"
