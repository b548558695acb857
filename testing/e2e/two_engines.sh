#!/usr/bin/env bash
# Two installed engines move a game folder from one to the other, in a private network with the
# fake tracker: the seeder holds the folder complete; the leecher is given its ids and an empty
# root. The leecher's folder goes 0 -> 1 (its container fetched from the seeder, equal to the
# seeder's), the raw image is prepared with fstool plan and the download begun -> 2 -> 3 (the
# progress record's bytes grow on the way), ended -> 4; the two folders are then equal.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: two_engines.sh BIN_DIR DIST_DIR}" "${2:?usage: two_engines.sh BIN_DIR DIST_DIR}" twoeng

# Short waits everywhere; the tracker interval 55 becomes 1.1 s.
e2e_quick_timing
e2e_tracker_start --interval 55
e2e_home seeder 9931
# lan_free off: loopback peers count as the local network, which is otherwise never held back.
e2e_home leech 9932 '<options lan_free="0"/>'
e2e_logview seeder
e2e_logview leech
FSTOOL=$E2E_BIN/fstool
META=$(e2e_meta)

# The game: files of odd sizes in nested folders, an empty one, one past a sector, text that
# travels compressed.
SEED=$(e2e_dir seeder)/games/g1
LEECH=$(e2e_dir leech)/games/g1
mkdir -p "$SEED" "$LEECH/$META"
e2e_make_game "$SEED" 7 bin/game.bin:1500000 data/pack1.dat:1048576 data/pack2.dat:777777 \
  data/maps/m1.txt:12345 data/maps/m2.txt:1 data/empty.dat:0 readme.txt:65537 data/words.txt:900000:text
out=$("$FSTOOL" create "$SEED" --time "$(date +%s)") || e2e_fail "fstool create: $out"
CONTENT=$(head -c 32 <<<"$out")
[[ $CONTENT =~ ^[0-9a-fA-F]{32}$ ]] || e2e_fail "fstool create printed no ContentId: $out"
TOTAL=$(find "$SEED" -path "$SEED/$META" -prune -o -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
FOLDER=f1e2e00000000000000000000000000f

e2e_start seeder
out=$(e2e_rpc seeder add-folder "$FOLDER" "$CONTENT" "$SEED" --total "$TOTAL") || e2e_fail "seeder add-folder: $out"
e2e_status_is seeder "$FOLDER" 4 || e2e_fail "the seeder's folder is not complete"
SEEDER_NODE=$(e2e_node seeder)
[[ -n $SEEDER_NODE ]] || e2e_fail "the seeder has no node id"
# Complete folders are announced with type 3, argument 1; the leecher learns the seeder only
# from the peer list of its own announcement, so the seeder must be known first.
lower=${CONTENT,,}
e2e_await_event ".node == $SEEDER_NODE and .type == 3 and .argument == 1 and ([.ids[] | ascii_downcase] | index(\"$lower\"))" 30

e2e_start leech
LEECH_NODE=$(e2e_node leech)
[[ -n $LEECH_NODE && $LEECH_NODE != "$SEEDER_NODE" ]] || e2e_fail "node ids: seeder $SEEDER_NODE leech $LEECH_NODE"
out=$(e2e_rpc leech add-folder "$FOLDER" "$CONTENT" "$LEECH") || e2e_fail "leech add-folder: $out"
e2e_status_is leech "$FOLDER" 0 || e2e_fail "a new folder of the leech is not at status 0"

# 0 -> 1: the container and its checksum list arrive.
e2e_await "the leech's container (status 1)" 60 e2e_status_is leech "$FOLDER" 1
cmp "$SEED/$META/$META.tor" "$LEECH/$META/$META.tor" || e2e_fail "the fetched container differs from the seeder's"
[[ ! -e $LEECH/$META/$META.tor.download ]] || e2e_fail ".tor.download left behind"
cmp "$SEED/$META/$META.crc" "$LEECH/$META/$META.crc" || e2e_fail "the checksum lists differ"

# 1 -> 2: the raw image is prepared, the download begun, held to 1 MiB/s so that its progress
# can be watched.
out=$("$FSTOOL" plan "$LEECH" --mode 9) || e2e_fail "fstool plan: $out"
grep -q '^result=0$' <<<"$out" || e2e_fail "fstool plan: $out"
missing=$(sed -n 's/^下载=//p' <<<"$out")
[[ $missing =~ ^[0-9]+$ ]] && ((missing > TOTAL / 2 && missing <= TOTAL)) || e2e_fail "plan: $missing bytes to fetch of $TOTAL"
e2e_rpc leech limits 1048576 0 >/dev/null || e2e_fail "limits"
WATCH=$E2E_WORK/progress.txt
e2e_spawn_rpc leech "$WATCH" progress "$CONTENT" --watch --interval-ms 200
out=$(e2e_rpc leech begin "$FOLDER" --total "$TOTAL" --update "$missing" --mode 9) || e2e_fail "begin: $out"
e2e_await "the leech's data (status 3)" 120 e2e_status_is leech "$FOLDER" 3
kill "$E2E_LAST_PID" 2>/dev/null || true

# The watched bytes grew through at least two values short of the total, never shrinking.
sed -n 's/.* bytes_transferred=\([0-9]*\) .* status=2 .*/\1/p' "$WATCH" >"$E2E_WORK/bytes.txt"
awk -v total="$TOTAL" '
  $1 < prev { bad = 1 }
  $1 > 0 && $1 < total && $1 != last { steps++; last = $1 }
  { prev = $1 }
  END { exit !(steps >= 2 && !bad) }' "$E2E_WORK/bytes.txt" ||
  e2e_fail "progress bytes did not grow: $(tr '\n' ' ' <"$E2E_WORK/bytes.txt")"

# 3 -> 4 and the two folders are equal.
out=$(e2e_rpc leech end "$FOLDER") || e2e_fail "end: $out"
e2e_status_is leech "$FOLDER" 4 || e2e_fail "end did not make the folder complete"
diff -r -x "$META" "$SEED" "$LEECH" || e2e_fail "the folders differ"
# The client library of the leech's install tree sees the same.
out=$(e2e_apitool leech enum --all) || e2e_fail "apitool enum: $out"
grep -qx "$FOLDER 4 $TOTAL [0-9]* $LEECH" <<<"$out" || e2e_fail "apitool enum: $out"
echo "two engines: ok"
