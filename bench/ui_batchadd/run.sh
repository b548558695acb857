#!/usr/bin/env bash
# The batch-add search: the folder walk of a 50,000-folder tree at depth 3 beside
# `find D -mindepth 1 -maxdepth 2 -type d | wc -l` over the same tree (best of 5 each, the same
# folder count; target at most 1.5x), and the recognition of 2,000 game folders by their torrent
# images beside `fstool info` over the same image files (one process per file, as printed).
source "$(dirname "$0")/../lib.sh" "$@"
BENCH="$BUILD/bin/bench_ui_batchadd"
FSTOOL="$BUILD/bin/fstool"
need_built "$BENCH" "$FSTOOL"
[ -f "$BUILD/dist/tarnelservice/libswarmelcore.so" ] || { echo "missing $BUILD/dist/tarnelservice/libswarmelcore.so"; exit 1; }

D="$T/d"
"$BENCH" tree "$D" 200 249
find "$D" -mindepth 1 -maxdepth 2 -type d | wc -l > /dev/null  # warm for both
count_find=$(find "$D" -mindepth 1 -maxdepth 2 -type d | wc -l)
anchor=$(best_ms 5 bash -c "find '$D' -mindepth 1 -maxdepth 2 -type d | wc -l")
read -r _ walk_s count_ours < <("$BENCH" walk "$D" 3 5)
walk_ms=$(awk "BEGIN { printf \"%.1f\", $walk_s * 1000 }")
[ "$count_ours" = "$count_find" ] || { echo "folder counts differ: ours $count_ours, find $count_find"; exit 1; }
ratio=$(awk "BEGIN { printf \"%.2f\", $walk_ms / ($anchor > 0 ? $anchor : 1) }")
verdict=$(awk "BEGIN { print ($ratio <= 1.5) ? \"ok\" : \"BELOW TARGET\" }")
echo "walk of $count_ours folders at depth 3: ours ${walk_ms} ms | find -maxdepth 2 ${anchor} ms (x${ratio}, limit 1.5) $verdict"

G="$T/games"
mkdir -p "$T/data/tarnelservice"
ln -s "$BUILD/dist/tarnelservice/libswarmelcore.so" "$T/data/tarnelservice/libswarmelcore.so"
export KX_DATA_DIR="$T/data"
"$BENCH" images "$G" 2000
read -r _ match_s rows < <("$BENCH" match "$G" 2000 5 2>/dev/null)
[ "$rows" = 2000 ] || { echo "matched $rows of 2000 folders"; exit 1; }
tag=a17e3c95d20b4f68e91c7d04b6a25f3e
t0=$(date +%s%N)
for f in "$G"/g*/$tag/$tag.tor; do "$FSTOOL" info "$f" > /dev/null; done
t1=$(date +%s%N)
printf 'match of 2000 game folders: ours %.1f ms | fstool info over the same 2000 images %d ms (one process each)\n' \
  "$(awk "BEGIN { print $match_s * 1000 }")" $(( (t1 - t0) / 1000000 ))
