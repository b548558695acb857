#!/usr/bin/env bash
# Two folders from one seeder engine over two connections (connections_per_node 2, peers.ini
# multiconns 2): when the smaller folder completes, the connections carrying the other one stay
# (a connection whose writes were still pending elsewhere must not be dropped at the end of a
# folder), for at least three looks over two seconds, and both folders end equal to the
# seeder's. Skipped (77) where namespaces are not permitted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
e2e_init "${1:?usage: two_folders.sh BIN_DIR DIST_DIR}" "${2:?usage: two_folders.sh BIN_DIR DIST_DIR}" twofold

e2e_quick_timing
e2e_tracker_start --interval 55
e2e_home seeder 9931
# Held to 2 MiB/s, loopback included, so that the second folder is still under way when the
# first completes.
e2e_home leech 9932 '<options lan_free="0"/>' '<download bandwidth="2048" connections_per_node="2"/>'
printf '[conntypes]\nmulticonns=2\n' >>"$(e2e_dir leech)/tarnelservice/appdata/conf/peers.ini"
e2e_logview seeder
e2e_logview leech
META=$(e2e_meta)
declare -A CONTENT TOTAL FOLDER=([a]=f1e2e0000000000000000000000000a1 [b]=f1e2e0000000000000000000000000b2)

e2e_start seeder
for g in a b; do
  mkdir -p "$(e2e_dir seeder)/games/$g" "$(e2e_dir leech)/games/$g/$META"
done
e2e_make_game "$(e2e_dir seeder)/games/a" 21 bin/a.bin:1500000 data/a.dat:1000000
# b is large: it must still be under way after a completes until the rate limit below holds it,
# however slow the script's own calls are on a loaded machine.
e2e_make_game "$(e2e_dir seeder)/games/b" 22 bin/b.bin:12000000 data/b.dat:8000000
for g in a b; do
  e2e_create "$(e2e_dir seeder)/games/$g"
  CONTENT[$g]=$E2E_CONTENT TOTAL[$g]=$E2E_TOTAL
  e2e_seed seeder "${FOLDER[$g]}" "$(e2e_dir seeder)/games/$g"
done

e2e_start leech
for g in a b; do
  out=$(e2e_rpc leech add-folder "${FOLDER[$g]}" "${CONTENT[$g]}" "$(e2e_dir leech)/games/$g") ||
    e2e_fail "leech add-folder $g: $out"
done
for g in a b; do e2e_await "the container of $g (status 1)" 60 e2e_status_is leech "${FOLDER[$g]}" 1; done
# b begins first: a begun first could be done before b's begin reached the engine (each begin is
# several calls, slow on a loaded machine), and b would then not be under way when a completes.
for g in b a; do e2e_begin leech "${FOLDER[$g]}" "$(e2e_dir leech)/games/$g" "${TOTAL[$g]}"; done
connections() { e2e_conninfo leech receiving_connections; }
two_connections() { [[ $(connections) == 2 ]]; }
e2e_await "two connections to the seeder" 60 two_connections
e2e_await "folder a (status 3)" 60 e2e_status_is leech "${FOLDER[a]}" 3

# From here b is held to the least receive limit, so that it goes on slowly while the looks are
# taken (each look is several calls, slow on a loaded machine); it is let go afterwards.
out=$(e2e_rpc leech limits 4097 0) || e2e_fail "limits: $out"
b_before=$(e2e_progress leech "${CONTENT[b]}" bytes_transferred) || e2e_fail "progress of b"

# While b still downloads, every look finds both connections. A figure counts only when b was
# still at status 2 after it was read. The looks go on for at least two seconds (several
# maintenance ticks of the download thread), three looks, and until b has grown.
now_us() { echo "${EPOCHREALTIME/./}"; }
seen=()
grown=0
from=$(now_us)
while :; do
  n=$(connections) || e2e_fail "conninfo"
  e2e_status_is leech "${FOLDER[b]}" 2 || break
  seen+=("$n")
  elapsed=$(($(now_us) - from))
  if ((${#seen[@]} >= 3 && elapsed >= 2000000)); then
    b_now=$(e2e_progress leech "${CONTENT[b]}" bytes_transferred) || e2e_fail "progress of b"
    ((b_now > b_before)) && { grown=1; break; }
    ((elapsed < 60000000)) || e2e_fail "folder b did not go on while it was held ($b_before bytes)"
  fi
  sleep 0.05
done
took=$((($(now_us) - from) / 1000))
echo "connections while b went on alone: ${seen[*]} (in $took ms)"
((grown)) || e2e_fail "folder b was nearly done when a completed (${#seen[@]} looks in $took ms)"
for n in "${seen[@]}"; do ((n == 2)) || e2e_fail "folder b lost connections when a completed: ${seen[*]}"; done

out=$(e2e_rpc leech limits 0 0) || e2e_fail "limits: $out"
b_left() {
  local s
  s=$(e2e_status leech "${FOLDER[b]}") && [[ $s != 2 ]]
}
e2e_await "folder b leaving status 2" 60 b_left
e2e_status_is leech "${FOLDER[b]}" 3 || e2e_fail "folder b left status 2 for $(e2e_status leech "${FOLDER[b]}")"
for g in a b; do
  out=$(e2e_rpc leech end "${FOLDER[$g]}") || e2e_fail "end $g: $out"
  diff -r -x "$META" "$(e2e_dir seeder)/games/$g" "$(e2e_dir leech)/games/$g" || e2e_fail "folder $g differs"
done
echo "two folders: ok"
