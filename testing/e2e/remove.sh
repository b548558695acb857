#!/usr/bin/env bash
# A folder removed from an installed leecher engine (srvtool rpc remove) in the middle of its
# download: the download ends at once (the progress call no longer finds it, and while a second
# folder is then downloaded whole, at most the one range of the first then on the wire still
# arrives), and the fake tracker is told of the removal (type 5 with the folder's ContentId). Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: remove.sh BIN_DIR DIST_DIR}" "${2:?usage: remove.sh BIN_DIR DIST_DIR}" remove

e2e_quick_timing
e2e_tracker_start --interval 55
e2e_home seeder 9931
# Held to 1 MiB/s, loopback included, so that the removal falls in the middle and the engine
# counts what it receives.
e2e_home leech 9932 '<options lan_free="0"/>' '<download bandwidth="1024"/>'
e2e_logview leech
META=$(e2e_meta)
SEED=$(e2e_dir seeder)/games/g1
LEECH=$(e2e_dir leech)/games/g1
mkdir -p "$SEED" "$LEECH/$META"
e2e_make_game "$SEED" 13 bin/game.bin:4000000 data/pack.dat:4000000
e2e_create "$SEED"
FOLDER=f1e2e00000000000000000000000000d
RANGE=$((512 * 1024 + 4096))  # one sector run on the wire, with its header

e2e_start seeder
e2e_seed seeder "$FOLDER" "$SEED"
e2e_start leech
LEECH_NODE=$(e2e_node leech)
out=$(e2e_rpc leech add-folder "$FOLDER" "$E2E_CONTENT" "$LEECH") || e2e_fail "leech add-folder: $out"
e2e_await "the leech's container (status 1)" 60 e2e_status_is leech "$FOLDER" 1
e2e_begin leech "$FOLDER" "$LEECH" "$E2E_TOTAL"
started() { (($(e2e_progress leech "$E2E_CONTENT" bytes_transferred) > 0)); }
e2e_await "the first range" 60 started

out=$(e2e_rpc leech remove --id "$FOLDER") || e2e_fail "remove: $out"
at_remove=$(e2e_conninfo leech total_bytes_received)
if out=$(e2e_rpc leech progress "$E2E_CONTENT"); then e2e_fail "the removed folder still downloads: $out"; fi
if out=$(e2e_rpc leech status "$FOLDER"); then e2e_fail "the removed folder still has a status: $out"; fi
e2e_await_event ".node == $LEECH_NODE and .type == 5 and ([.ids[] | ascii_downcase] | index(\"${E2E_CONTENT,,}\"))" 30
# A second folder then downloaded whole from the same seeder (its own tracker pass, connect tick
# and ranges) gives the first one time enough to show itself: nothing of it but the range
# already asked may arrive meanwhile.
SEED2=$(e2e_dir seeder)/games/g2
LEECH2=$(e2e_dir leech)/games/g2
mkdir -p "$SEED2" "$LEECH2/$META"
e2e_make_game "$SEED2" 14 data/small.dat:1000000
e2e_create "$SEED2"
FOLDER2=f1e2e00000000000000000000000002d
e2e_seed seeder "$FOLDER2" "$SEED2"
out=$(e2e_rpc leech add-folder "$FOLDER2" "$E2E_CONTENT" "$LEECH2") || e2e_fail "leech add-folder 2: $out"
e2e_await "the second container (status 1)" 60 e2e_status_is leech "$FOLDER2" 1
e2e_begin leech "$FOLDER2" "$LEECH2" "$E2E_TOTAL"
e2e_await "the second folder (status 3)" 60 e2e_status_is leech "$FOLDER2" 3
later=$(e2e_conninfo leech total_bytes_received)
second=$((E2E_TOTAL + 65536))  # its data, its container and the requests' headers
echo "received at the removal $at_remove, after a second folder of $E2E_TOTAL bytes $later"
((later - at_remove <= second + RANGE)) || e2e_fail "$((later - at_remove - E2E_TOTAL)) bytes besides the second folder arrived after the removal"
diff -r -x "$META" "$SEED2" "$LEECH2" || e2e_fail "the second folder differs"
echo "remove: ok"
