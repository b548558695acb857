#!/usr/bin/env bash
# One game of the catalogue through the whole download road, in one run with a warm page cache:
# a 1 GiB game of 64 random files is seeded by one installed engine and downloaded by the café
# server's kxtool (download manager, client library, its own engine), rate limits off, block
# security off on both engines (the settings are printed).
#   transfer phase, from the first bytes to every byte there (the task's "transfer done" line,
#                      timed by the task's polls every 20 ms) beside md5sum and cat of the same
#                      bytes (target: at most 1.5x md5sum); the whole task's time, from its start
#                      to its finished state (kxtool's log), printed beside it with the wait
#                      before the first bytes. The goal is on the transfer: the rest of the task
#                      is the fixed waits before the first bytes (dispatch tick, the tracker's
#                      answer, torrent, planning), the same for a game of any size;
#   peak resident size (VmHWM, sampled every 0.1 s) of kxtool, both engines and the fake tracker
#                      (targets: each engine under 400 MB, kxtool under 128 MiB);
#   planning of the unchanged game (compare slot taken to released, kxtool's log) beside md5sum:
#                      a forced repair (mode 4, target at most 1.2x) and a version bump with the
#                      same files (mode 9, target at most 0.1x, 0 bytes to update).
# Runs in a private network (user namespaces); says so and ends where they are not permitted.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if ! unshare -rn true 2>/dev/null; then
  echo "download road: needs user namespaces for its private network; not measured here"
  exit 0
fi
source "$ROOT/testing/e2e/lib.sh"
source "$ROOT/testing/e2e/download_lib.sh"
e2e_private_network "$0" "$@"
e2e_init "$BUILD/bin" "$BUILD/dist" dlbench
for f in kxtool tarnelservice/swarmelsrv; do [[ -x $BUILD/dist/$f ]] || { echo "missing $BUILD/dist/$f (build first)"; exit 1; }; done

# As bench/swarm's security-off run: CONNS connections to the seeder (connections_per_node =
# peers.ini multiconns).
CONNS=${DL_BENCH_CONNS:-4}
SETTINGS=${DL_BENCH_SETTINGS:-"<download security=\"0\" connections_per_node=\"$CONNS\"/><options lan_free=\"1\"/>"}
e2e_timing swarmelsrv trackerWakeMs=100 announceIntervalUnitMs=20 passIntervalMs=100
e2e_timing download dispatch_tick_ms=200 poll_interval_ms=20
e2e_tracker_start --interval 55
e2e_home seeder 9931 "$SETTINGS"
e2e_home leech 9932 "$SETTINGS"
for home in seeder leech; do
  printf '[conntypes]\nmulticonns=%s\n' "$CONNS" >>"$(e2e_dir "$home")/tarnelservice/appdata/conf/peers.ini"
done
echo "engine settings (both engines, p2pconfig.xml): $SETTINGS; peers.ini multiconns=$CONNS; no rate limits ([config] speed unset, no upload limit)"
dl_init
SEED=$(e2e_dir seeder)/games/game8006
GAME=$DL_DISK/mydepot/game8006
specs=()
for i in $(seq -w 0 63); do specs+=("data/f$i.bin:16777216"); done
e2e_make_game "$SEED" 1 "${specs[@]}"
BYTES=$(dl_bytes "$SEED")
files() { find "$SEED/data" -type f | sort; }

best_ms() { # RUNS CMD...: the best wall time of RUNS runs
  local runs=$1 best=999999999 t0 t1
  shift
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    (((t1 - t0) / 1000000 < best)) && best=$(((t1 - t0) / 1000000))
  done
  echo "$best"
}
cat_all() { files | xargs cat >/dev/null; }
md5_all() { files | xargs md5sum >/dev/null; }
CAT_MS=$(best_ms 3 cat_all)
MD5_MS=$(best_ms 3 md5_all)

e2e_start seeder
TORRENT=$(dl_seed "$SEED" 8006)
spec() { echo "gid=8006,name=game8006,gpath=game8006,torrent=$TORRENT,idcver=$1,gsize=$BYTES"; }
dl_catalogue 8 "$(spec 1)"

# kxtool's log time of a line (ms since the epoch), the first line matching PATTERN.
log_ms() {
  local stamp
  stamp=$(grep -m1 -E "$2" "$1" | sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p')
  [[ -n $stamp ]] || e2e_fail "no line '$2' in $1"
  date -d "$stamp" +%s%3N
}
pid_of_engine() { e2e_svc "$1" query swarmelsrv 2>/dev/null | awk '$2 == "RUNNING" { print $4 }'; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
declare -A PEAK=()
sample() { # NAME PID
  local kb
  [[ -n $2 ]] || return 0
  kb=$(hwm_kb "$2")
  [[ -n $kb ]] && ((kb > ${PEAK[$1]:-0})) && PEAK[$1]=$kb
  return 0
}
# kxtool download ARGS... in the background, sampling every program's peak until it ends.
run_kxtool() {
  local out=$1
  shift
  [[ " ${E2E_STARTED[*]} " == *" leech "* ]] || E2E_STARTED+=(leech)
  e2e_spawn_in leech "$out" "$(e2e_dir leech)/kxtool" download "$@"
  local pid=$E2E_LAST_PID seeder
  seeder=$(pid_of_engine seeder)
  while kill -0 "$pid" 2>/dev/null; do
    sample kxtool "$pid"
    sample "downloading engine" "$(pid_of_engine leech)"
    sample "seeding engine" "$seeder"
    sample "fake tracker" "$E2E_TRACKER_PID"
    sleep 0.1
  done
  wait "$pid" || e2e_fail "kxtool download $* ended with $?: $(tail -n 20 "$out")"
}
verdict() { python3 -c "print('ok' if $1 else 'BELOW TARGET')"; }
ratio() { python3 -c "print('%.2f' % ($1 / max($2, 1)))"; }

OUT=$E2E_WORK/download.out
run_kxtool "$OUT" 8006
cmp <(files | xargs cat) <(find "$GAME/data" -type f | sort | xargs cat) || e2e_fail "the downloaded game differs"
DL_MS=$(($(log_ms "$OUT" 'download complete, update total') - $(log_ms "$OUT" '\[8006:game8006\] start download$')))
XFER_MS=$(sed -n 's/.*\[8006:game8006\]:* transfer done: [0-9]* bytes in \([0-9]*\) ms from .*/\1/p' "$OUT" | tail -n 1)
WAIT_MS=$(sed -n 's/.*\[8006:game8006\]:* transfer: first bytes \([0-9]*\) ms after begin.*/\1/p' "$OUT" | tail -n 1)
[[ -n $XFER_MS ]] || e2e_fail "no transfer line in $OUT"
echo "transfer phase of a 1 GiB game (64 files), first bytes to every byte there: ${XFER_MS} ms | md5sum ${MD5_MS} ms, cat ${CAT_MS} ms (x$(ratio "$XFER_MS" "$MD5_MS") md5sum, limit 1.5) $(verdict "$XFER_MS <= 1.5 * $MD5_MS")"
echo "the whole task, start to finished: ${DL_MS} ms (x$(ratio "$DL_MS" "$MD5_MS") md5sum; begin to the first bytes ${WAIT_MS:-?} ms)"
for name in kxtool "downloading engine" "seeding engine" "fake tracker"; do
  kb=${PEAK[$name]:-0}
  case $name in
    kxtool) goal="under 128 MiB $(verdict "$kb < 131072")" ;;
    *engine) goal="under 400 MB $(verdict "$kb * 1024 < 400000000")" ;;
    *) goal="" ;;
  esac
  echo "peak resident size (VmHWM) of the $name: $((kb / 1024)) MiB $goal"
done

plan() { # WHAT LIMIT OUT: the planning time beside md5sum
  local ms update
  ms=$(($(log_ms "$3" 'require index compare ok') - $(log_ms "$3" 'free index compare ok') ))
  ms=$((-ms))
  update=$(sed -n 's/.*下载完成,更新量\([0-9.]*\)(MB).*/\1/p' "$3" | head -n 1)
  echo "planning of the unchanged 1 GiB game, $1: ${ms} ms, ${update} MB to update | md5sum ${MD5_MS} ms (x$(ratio "$ms" "$MD5_MS"), limit $2) $(verdict "$ms <= $2 * $MD5_MS ${4:-}")"
}
OUT=$E2E_WORK/repair.out
run_kxtool "$OUT" 8006 --force
plan "forced repair (mode 4)" 1.2 "$OUT"
dl_catalogue 9 "$(spec 2)"
OUT=$E2E_WORK/bump.out
run_kxtool "$OUT"
plan "version bump, same files (mode 9)" 0.1 "$OUT" "and '$(sed -n 's/.*下载完成,更新量\([0-9.]*\)(MB).*/\1/p' "$OUT" | head -n 1)' == '0.00'"
