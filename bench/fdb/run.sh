#!/usr/bin/env bash
# The folder database, in the same folder and the same run as its anchors:
#   18,517 adds, each a synchronous 4 KiB page write, against
#     dd if=/dev/zero bs=4096 count=18517 oflag=dsync          (target: at most 1.5x dd's time);
#   loading the resulting file (read and validate every slot) against
#     dd if=FILE of=/dev/null bs=4096                           (target: at most 2x dd's time).
source "$(dirname "$0")/../lib.sh" "$@"
BENCH="$BUILD/bin/fdb_bench"
need_built "$BENCH"
N=18517
FDB="$T/swarmelsrv.fdb"

t0=$(date +%s%N)
dd if=/dev/zero of="$T/dd.bin" bs=4096 count=$N oflag=dsync status=none
t1=$(date +%s%N)
dd_add_s=$(awk "BEGIN { print ($t1 - $t0) / 1e9 }")
read -r _ ours_add_s < <("$BENCH" add "$FDB" $N)
read -r _ ours_load_s live < <("$BENCH" load "$FDB")
[ "$live" = "$N" ] || { echo "loaded $live records, expected $N"; exit 1; }
dd_load_ms=$(best_ms 3 dd if="$FDB" of=/dev/null bs=4096 status=none)
dd_load_s=$(awk "BEGIN { print $dd_load_ms / 1000 }")

verdict() { awk "BEGIN { print ($1 <= $2) ? \"ok\" : \"BELOW TARGET\" }"; }
add_ratio=$(awk "BEGIN { print $ours_add_s / $dd_add_s }")
load_ratio=$(awk "BEGIN { print $ours_load_s / ($dd_load_s > 0 ? $dd_load_s : 0.001) }")
printf 'fdb add   %d adds %8.1f ms   dd oflag=dsync %8.1f ms   ratio %.2f (target <= 1.5) %s\n' \
  $N "$(awk "BEGIN { print $ours_add_s * 1000 }")" "$(awk "BEGIN { print $dd_add_s * 1000 }")" "$add_ratio" "$(verdict "$add_ratio" 1.5)"
printf 'fdb load  %d bytes %7.1f ms   dd of=/dev/null %7.1f ms   ratio %.2f (target <= 2)   %s\n' \
  "$(stat -c %s "$FDB")" "$(awk "BEGIN { print $ours_load_s * 1000 }")" "$dd_load_ms" "$load_ratio" "$(verdict "$load_ratio" 2)"
