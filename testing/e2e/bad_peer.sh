#!/usr/bin/env bash
# An installed leecher engine meets bad peers (fake-peer serve processes named as fixed peers in
# its peers.ini) before an honest seeder engine, in a private network with the fake tracker:
#  - a peer that forges the container (the right id bytes, other content): the fetched
#    container is refused by its digest, nothing reaches status 1 until the seeder serves it;
#  - a peer that damages sector 7 of what it sends and one that damages every sector, together:
#    the leecher logs the modified blocks, stops asking the second peer after its fourth bad
#    block, and the folder still finishes from the seeder, equal to it.
# Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: bad_peer.sh BIN_DIR DIST_DIR}" "${2:?usage: bad_peer.sh BIN_DIR DIST_DIR}" badpeer

e2e_quick_timing
e2e_tracker_start --interval 55
e2e_home seeder 9931
e2e_home leech 9932
e2e_logview leech
META=$(e2e_meta)
FORGER=11000000001 FORGER_PORT=9941 DAMAGER=11000000002 DAMAGER_PORT=9942 SPOILER=11000000003 SPOILER_PORT=9943
LEECH_CONF=$(e2e_dir leech)/tarnelservice/appdata/conf
LIVE=$E2E_WORK/leech.live.txt
logged() { grep -q -- "$1" "$LIVE"; }

SEED=$(e2e_dir seeder)/games/g1
LEECH=$(e2e_dir leech)/games/g1
mkdir -p "$SEED" "$LEECH/$META"
e2e_make_game "$SEED" 5 bin/game.bin:3200000 data/pack.dat:2700001 data/words.txt:300000:text
out=$("$E2E_BIN/fstool" create "$SEED" --time "$(date +%s)") || e2e_fail "fstool create: $out"
CONTENT=$(head -c 32 <<<"$out")
TOTAL=$(find "$SEED" -path "$SEED/$META" -prune -o -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
FOLDER=f1e2e00000000000000000000000000b

# A fake peer serving the seeder's folder (read-only) with the given knobs; it prints each sector
# run it is asked for.
serve_bad() {
  local port=$1
  shift
  e2e_spawn "$E2E_WORK/peer-$port.out" "$E2E_BIN/fake-peer" serve "$SEED" --id "$CONTENT" --port "$port" \
    --port-file "$E2E_WORK/peer-$port.port" --bind 127.0.0.1 "$@"
  e2e_await "fake peer on $port" 10 test -s "$E2E_WORK/peer-$port.port"
}
# The leecher's fixed peers, NODE=PORT... (read at its start).
fixed_peers() {
  { printf '[ver]\nver=260425\n[peers]\n'; printf '%s\n' "${@/=/=127.0.0.1:}"; } >"$LEECH_CONF/peers.ini"
}
asked() { grep -c '^range ' "$E2E_WORK/peer-$1.out" || true; }

# The container from the forger alone: refused, the folder stays at 0.
serve_bad "$FORGER_PORT" --node "$FORGER" --forge-container
fixed_peers "$FORGER=$FORGER_PORT"
e2e_start leech
out=$(e2e_rpc leech add-folder "$FOLDER" "$CONTENT" "$LEECH") || e2e_fail "leech add-folder: $out"
e2e_await "the forged container refused" 60 logged "is not the folder's"
e2e_status_is leech "$FOLDER" 0 || e2e_fail "a forged container moved the folder on"
[[ ! -e $LEECH/$META/$META.tor ]] || e2e_fail "the forged container became the .tor"

# The seeder serves the real one.
e2e_start seeder
out=$(e2e_rpc seeder add-folder "$FOLDER" "$CONTENT" "$SEED" --total "$TOTAL") || e2e_fail "seeder add-folder: $out"
e2e_await "the container from the seeder (status 1)" 60 e2e_status_is leech "$FOLDER" 1
cmp "$SEED/$META/$META.tor" "$LEECH/$META/$META.tor" || e2e_fail "the container differs from the seeder's"

# The data: first from the two damaging peers alone (the seeder stopped, the leecher restarted
# with the new peers.ini), then from the seeder too.
e2e_stop seeder
e2e_stop leech
serve_bad "$DAMAGER_PORT" --node "$DAMAGER" --corrupt-sector 7
serve_bad "$SPOILER_PORT" --node "$SPOILER" --corrupt-sector all
fixed_peers "$DAMAGER=$DAMAGER_PORT" "$SPOILER=$SPOILER_PORT"
e2e_start leech
e2e_begin leech "$FOLDER" "$LEECH" "$TOTAL"
e2e_await "a modified block from the peer damaging sector 7" 60 logged "b(7) of f(${CONTENT,,}) from s($DAMAGER@.*) modified(1)"
e2e_await "a fourth modified block from the peer damaging everything" 60 logged "from s($SPOILER@.*) modified(4)"
e2e_status_is leech "$FOLDER" 2 || e2e_fail "the folder left status 2 with a damaged block"
asked_at_fourth=$(asked "$SPOILER_PORT")
e2e_start seeder
e2e_await "the data (status 3)" 120 e2e_status_is leech "$FOLDER" 3
# Every run the second peer sent came back damaged; none was asked of it after the fourth
# damaged one (also when the tracker listed it again meanwhile).
[[ $(asked "$SPOILER_PORT") == "$asked_at_fourth" ]] ||
  e2e_fail "the peer damaging everything was asked $(asked "$SPOILER_PORT") runs, $asked_at_fourth by its fourth bad block"
! logged "from s($SPOILER@.*) modified(5)" || e2e_fail "a fifth damaged block was taken from the same peer"
out=$(e2e_rpc leech end "$FOLDER") || e2e_fail "end: $out"
diff -r -x "$META" "$SEED" "$LEECH" || e2e_fail "the folders differ"
echo "bad peer: ok"
