#!/usr/bin/env bash
# Loading a container of a 1.6 M-sector image (about 64 MiB raw): read, CRC-32C, inflate and
# validation, beside Python's zlib.decompress of the same stream read from the same file, in the
# same run (best of 5 each). Target: at most 1.5x the anchor, i.e. the inflate dominates.
source "$(dirname "$0")/../lib.sh" "$@"
BENCH="$BUILD/bin/torrent_load_bench"
need_built "$BENCH"

read -r _ ours raw < <("$BENCH" "$T" 1600000)
anchor=$(python3 - "$T/big.tor" <<'PY'
import sys, time, zlib
best = 1e9
for _ in range(5):
    start = time.perf_counter()
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    out = zlib.decompress(data[16:16 + int.from_bytes(data[12:16], 'little')])
    best = min(best, time.perf_counter() - start)
print(best)
PY
)
ratio=$(awk "BEGIN { print $ours / $anchor }")
verdict=$(awk "BEGIN { print ($ratio <= 1.5) ? \"ok\" : \"ABOVE TARGET\" }")
printf 'torrent load  ours %.1f ms   python zlib.decompress %.1f ms   raw %d bytes   ratio %.2f (target <= 1.5) %s\n' \
  "$(awk "BEGIN { print $ours * 1000 }")" "$(awk "BEGIN { print $anchor * 1000 }")" "$raw" "$ratio" "$verdict"
