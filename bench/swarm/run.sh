#!/usr/bin/env bash
# Installed engines (as services, with the fake tracker, default timings and settings, in a private
# network on loopback) move a game folder beside outside anchors over the same bytes, every system
# on equal terms: timed from the leecher's start (ours: the begin call; the BitTorrent library: its
# add_torrent; the downloader: its start) to completion, and from its first received byte to
# completion; every result is checked with cmp.
#
# The folder: 1 GiB of random files, 60 x 16 MiB and 1024 x 64 KiB; the 4 GiB folder is four
# linked copies of it in subfolders (SWARM_BIG_GIB=0 leaves it out).
#
#   ours, default settings (security on, one connection)   against the library, default settings,
#                                                           seeder and leecher in two processes,
#                                                           a v1 torrent of 1 MiB pieces (and its
#                                                           tuned preset as a second line);
#                                                           the downloader from a library seeder;
#                                                           cp -r and md5sum of the folder as limits
#   ours, security off                                      the same library line
#   two seeding engines to one leecher                      our one-seeder figure
#   one seeding engine to four leechers at once             the library in the same setting (one
#                                                           seeder, four leechers that know each
#                                                           other) and our one-leecher figure; the
#                                                           seeder's server thread busy share
#   the 4 GiB folder, begin to done                         the library's start to done
#   256 MiB of compressible files (a tar of system folders   gzip -6 over the same files from the
#   in four 64 MiB files), first byte to done               page cache (the seeder packs each
#                                                           range with zlib level 6 on its one
#                                                           thread)
# CPU seconds per GiB of each side (default settings) and every engine's peak resident size
# (VmHWM) are printed beside the anchors'.
#
#   bench/swarm/run.sh [BUILD]      SWARM_PERF=DIR: perf record -g -e cpu-clock of both engines
#                                   of the default run into DIR (seed.data, leech.data)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "${1:-build}")
source "$ROOT/testing/e2e/lib.sh"
# perf may not look into the kernel from inside the private namespace: a watcher outside it
# attaches to the two engines the script names in SWARM_PERF/pids and stops at SWARM_PERF/done.
if [[ -n ${SWARM_PERF:-} && ${E2E_INSIDE:-} != 1 ]]; then
  mkdir -p "$SWARM_PERF"
  rm -f "$SWARM_PERF/pids" "$SWARM_PERF/attached" "$SWARM_PERF/done"
  (
    for _ in $(seq 9000); do [[ -s $SWARM_PERF/pids ]] && break; sleep 0.1; done
    [[ -s $SWARM_PERF/pids ]] || exit 0
    read -r leech seed <"$SWARM_PERF/pids"
    perf record -g -e cpu-clock -p "$leech" -o "$SWARM_PERF/leech.data" >/dev/null 2>&1 &
    a=$!
    perf record -g -e cpu-clock -p "$seed" -o "$SWARM_PERF/seed.data" >/dev/null 2>&1 &
    b=$!
    sleep 1
    touch "$SWARM_PERF/attached"
    for _ in $(seq 9000); do [[ -e $SWARM_PERF/done ]] && break; sleep 0.1; done
    kill -INT $a $b
    wait
  ) </dev/null >/dev/null 2>&1 &
fi
e2e_private_network "$0" "$BUILD"
e2e_init "$BUILD/bin" "$BUILD/dist" swarm
PY=/usr/bin/python3  # the distribution's, which the binding is built for
LT=$ROOT/bench/swarm/lt_anchor.py
for c in aria2c gzip; do command -v $c >/dev/null || e2e_fail "$c missing (scripts/deps.sh)"; done
$PY -c 'import libtorrent' 2>/dev/null || e2e_fail "python3-libtorrent missing (scripts/deps.sh)"
BIG_GIB=${SWARM_BIG_GIB:-4}
PERF_DIR=${SWARM_PERF:-}
META=$(e2e_meta)
W=$E2E_WORK
TCK=$(getconf CLK_TCK)
GIB=1073741824

now_ms() { echo $(($(date +%s%N) / 1000000)); }
hwm_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
thread_ticks() {  # PID COMM: user + system ticks of the process's threads of that name
  local t sum=0
  for t in /proc/$1/task/*; do
    [[ $(cat "$t/comm" 2>/dev/null) == "$2" ]] && sum=$((sum + $(awk '{ print $14 + $15 }' "$t/stat")))
  done
  echo $sum
}
mbps() { awk -v b="$1" -v ms="$2" 'BEGIN { printf "%.0f", b / (ms / 1000) / 1e6 }'; }
per_gib() { awk -v t="$1" -v k="$TCK" -v b="$2" -v g=$GIB 'BEGIN { printf "%.2f", t / k / (b / g) }'; }
verdict() {  # NAME OURS_MS ANCHOR_NAME ANCHOR_MS BYTES TARGET [AIM]
  local ratio
  ratio=$(awk -v a="$4" -v o="$2" 'BEGIN { printf "%.2f", a / o }')
  printf '%-36s ours %6d ms %5s MB/s | %s %6d ms %5s MB/s | %sx (target %sx%s) %s\n' "$1" "$2" \
    "$(mbps "$5" "$2")" "$3" "$4" "$(mbps "$5" "$4")" "$ratio" "$6" "${7:+, aim ${7}x}" \
    "$(awk -v r="$ratio" -v t="$6" 'BEGIN { print (r >= t) ? "ok" : "BELOW TARGET" }')"
}
same_files() {  # FROM TO: every data file equal, checked with cmp
  local f
  while IFS= read -r f; do
    cmp "$1/$f" "$2/$f" || e2e_fail "$2/$f differs"
  done < <(cd "$1" && find . -path "./$META" -prune -o -type f -print)
}

# The four leechers hold 4 GiB at once, the big folder its size again, and the file store's
# planning keeps 4 GiB free beyond a folder, the compressible folder and its copy take one more:
# too little room fails here rather than half-way.
need_gib=$((4 + BIG_GIB + 5 + 1))
free_kib=$(df -Pk "$W" | awk 'NR == 2 { print $4 }')
((free_kib >= need_gib * 1048576)) || e2e_fail "$need_gib GiB of free disk needed in $W, $((free_kib / 1048576)) GiB free"

# ---- the data ---------------------------------------------------------------------------------
SEED=$(e2e_dir seeder)/games/rand
mkdir -p "$SEED/big" "$SEED/small"
for i in $(seq -w 1 60); do head -c 16M /dev/urandom >"$SEED/big/b$i.bin"; done
$PY - "$SEED/small" <<'PY'
import os, sys
for i in range(1024):
    with open(os.path.join(sys.argv[1], f"s{i:04d}.bin"), "wb") as f:
        f.write(os.urandom(65536))
PY
if ((BIG_GIB > 0)); then
  HUGE=$(e2e_dir seeder)/games/huge
  for i in $(seq 1 "$BIG_GIB"); do
    mkdir -p "$HUGE/part$i"
    cp -al "$SEED/big" "$SEED/small" "$HUGE/part$i/"
  done
fi
SEED_COMP=$(e2e_dir seeder)/games/comp
mkdir -p "$SEED_COMP"
(set +o pipefail; tar cf - /usr/lib /usr/share 2>/dev/null | head -c 256M) |
  split -b 64M -d --additional-suffix=.bin - "$SEED_COMP/c"

e2e_tracker_start --interval 55
e2e_home seeder 9931
e2e_create "$SEED"
RAND_CONTENT=$E2E_CONTENT RAND_TOTAL=$E2E_TOTAL
((RAND_TOTAL == GIB)) || e2e_fail "data: $RAND_TOTAL bytes"
if ((BIG_GIB > 0)); then
  e2e_create "$HUGE"
  HUGE_CONTENT=$E2E_CONTENT HUGE_TOTAL=$E2E_TOTAL
fi
e2e_create "$SEED_COMP"
COMP_CONTENT=$E2E_CONTENT COMP_TOTAL=$E2E_TOTAL
((COMP_TOTAL == 268435456)) || e2e_fail "compressible data: $COMP_TOTAL bytes"
E2E_CONTENT=$RAND_CONTENT E2E_TOTAL=$RAND_TOTAL
e2e_start seeder
e2e_seed seeder f1be4c00000000000000000000000001 "$SEED"
if ((BIG_GIB > 0)); then
  E2E_CONTENT=$HUGE_CONTENT E2E_TOTAL=$HUGE_TOTAL e2e_seed seeder f1be4c00000000000000000000000003 "$HUGE"
fi
E2E_CONTENT=$COMP_CONTENT E2E_TOTAL=$COMP_TOTAL e2e_seed seeder f1be4c00000000000000000000000002 "$SEED_COMP"
SEEDER_PID=$(e2e_pid seeder)

# ---- ours -------------------------------------------------------------------------------------
# Leecher homes: NAME PORT [XML...]; each gets its folder added and its container fetched
# (status 1), its empty folder planned; begin is then one call.
declare -A L_DIR=() L_T0=() L_FIRST=() L_END=() L_CPU0=() L_PID=()
leecher() {  # NAME PORT FOLDER CONTENT [XML...]
  local name=$1 port=$2 folder=$3 content=$4 out
  shift 4
  e2e_home "$name" "$port" "$@"
  L_DIR[$name]=$(e2e_dir "$name")/games/g
  mkdir -p "${L_DIR[$name]}/$META"
  e2e_start "$name"
  out=$(e2e_rpc "$name" add-folder "$folder" "$content" "${L_DIR[$name]}") || e2e_fail "$name add-folder: $out"
  e2e_await "$name: the container (status 1)" 120 e2e_status_is "$name" "$folder" 1
  out=$("$E2E_BIN/fstool" plan "${L_DIR[$name]}" --mode 9) || e2e_fail "fstool plan: $out"
  grep -q '^result=0$' <<<"$out" || e2e_fail "fstool plan: $out"
  L_MISSING=$(sed -n 's/^下载=//p' <<<"$out")
  L_PID[$name]=$(e2e_pid "$name")
}
begin() {  # NAME FOLDER TOTAL
  local out
  L_CPU0[$1]=$(cpu_ticks "${L_PID[$1]}")
  L_T0[$1]=$(now_ms)
  L_FIRST[$1]=
  L_END[$1]=
  out=$(e2e_rpc "$1" begin "$2" --total "$3" --update "$L_MISSING" --mode 9) || e2e_fail "$1 begin: $out"
}
watch() {  # CONTENT NAME...: polls the progress of each until each has status 3
  local content=$1 name out s bytes left t
  shift
  while :; do
    left=0
    for name in "$@"; do
      [[ -n ${L_END[$name]} ]] && continue
      out=$(e2e_rpc "$name" progress "$content") || out=" status=3 "  # out of the table: finished
      t=$(now_ms)
      s=$(sed -n 's/.* status=\([0-9]*\) .*/\1/p' <<<"$out")
      bytes=$(sed -n 's/.* bytes_transferred=\([0-9]*\) .*/\1/p' <<<"$out")
      [[ -z ${L_FIRST[$name]} && ${bytes:-0} -gt 0 ]] && L_FIRST[$name]=$t
      if ((${s:-2} >= 3)); then
        L_END[$name]=$t
        L_CPU[$name]=$(($(cpu_ticks "${L_PID[$name]}") - ${L_CPU0[$name]}))
        L_HWM[$name]=$(hwm_kb "${L_PID[$name]}")
        continue
      fi
      left=1
      ((t - ${L_T0[$name]} < 900000)) || e2e_fail "$name: not done within 15 minutes"
    done
    ((left)) || break
    sleep 0.02
  done
}
declare -A L_CPU=() L_HWM=()
finish() {  # FOLDER SEED_DIR NAME...: checks, stops and removes each leecher's copy
  local folder=$1 seed=$2 name
  shift 2
  for name in "$@"; do
    e2e_status_is "$name" "$folder" 3 || e2e_fail "$name: status $(e2e_status "$name" "$folder") after the download"
    same_files "$seed" "${L_DIR[$name]}"
    e2e_stop "$name"
    rm -rf "${L_DIR[$name]}"
  done
}
# One leecher, one download: sets BEGIN_MS, XFER_MS (first byte to done), CPU (leecher ticks),
# SEED_CPU (the seeder's ticks meanwhile), HWM (kB).
declare -a SEEDER_PIDS=()
ours() {  # NAME PORT FOLDER CONTENT TOTAL SEED_DIR [XML...]
  local name=$1 port=$2 folder=$3 content=$4 total=$5 seed=$6 p perf= s0=0
  shift 6
  leecher "$name" "$port" "$folder" "$content" "$@"
  if [[ -n $PERF_DIR && $name == leech-default ]]; then
    echo "${L_PID[$name]} $SEEDER_PID" >"$PERF_DIR/pids"
    e2e_await "perf attached" 60 test -e "$PERF_DIR/attached"
    perf=1
  fi
  for p in "${SEEDER_PIDS[@]}"; do s0=$((s0 + $(cpu_ticks "$p"))); done
  begin "$name" "$folder" "$total"
  watch "$content" "$name"
  SEED_CPU=$((-s0))
  for p in "${SEEDER_PIDS[@]}"; do SEED_CPU=$((SEED_CPU + $(cpu_ticks "$p"))); done
  [[ -n $perf ]] && touch "$PERF_DIR/done"
  BEGIN_MS=$((L_END[$name] - L_T0[$name]))
  XFER_MS=$((L_END[$name] - ${L_FIRST[$name]:-${L_END[$name]}}))
  CPU=${L_CPU[$name]} HWM=${L_HWM[$name]}
  echo "ours $name: begin to done $BEGIN_MS ms, first byte to done $XFER_MS ms" >&2
  finish "$folder" "$seed" "$name"
}

SEEDER_PIDS=("$SEEDER_PID")
ours leech-default 9932 f1be4c00000000000000000000000001 "$RAND_CONTENT" "$RAND_TOTAL" "$SEED"
ON_BEGIN=$BEGIN_MS ON_MS=$XFER_MS ON_CPU=$CPU ON_SEED_CPU=$SEED_CPU ON_HWM=$HWM
ours leech-off 9933 f1be4c00000000000000000000000001 "$RAND_CONTENT" "$RAND_TOTAL" "$SEED" '<download security="0"/>'
OFF_BEGIN=$BEGIN_MS OFF_MS=$XFER_MS OFF_HWM=$HWM

# A second seeding engine over a linked copy of the folder.
SEED2=$(e2e_dir seeder2)/games/rand
mkdir -p "$(dirname "$SEED2")"
cp -al "$SEED" "$SEED2"
e2e_home seeder2 9934
E2E_CONTENT=$RAND_CONTENT E2E_TOTAL=$RAND_TOTAL
e2e_start seeder2
e2e_seed seeder2 f1be4c00000000000000000000000001 "$SEED2"
SEEDER_PIDS=("$SEEDER_PID" "$(e2e_pid seeder2)")
ours leech-two 9935 f1be4c00000000000000000000000001 "$RAND_CONTENT" "$RAND_TOTAL" "$SEED"
TWO_BEGIN=$BEGIN_MS TWO_MS=$XFER_MS TWO_HWM=$HWM
SEED2_HWM=$(hwm_kb "${SEEDER_PIDS[1]}")
e2e_stop seeder2
SEEDER_PIDS=("$SEEDER_PID")

# Four leechers at once from the one seeder.
FOUR=(leech-4a leech-4b leech-4c leech-4d)
for i in 0 1 2 3; do
  leecher "${FOUR[$i]}" $((9940 + i)) f1be4c00000000000000000000000001 "$RAND_CONTENT"
done
SERVER0=$(thread_ticks "$SEEDER_PID" swarmel-server)
for name in "${FOUR[@]}"; do begin "$name" f1be4c00000000000000000000000001 "$RAND_TOTAL"; done
watch "$RAND_CONTENT" "${FOUR[@]}"
SERVER_TICKS=$(($(thread_ticks "$SEEDER_PID" swarmel-server) - SERVER0))
FOUR_T0=${L_T0[leech-4a]} FOUR_FIRST=999999999999999 FOUR_END=0 FOUR_HWM=0 FOUR_TIMES=
for name in "${FOUR[@]}"; do
  ((L_FIRST[$name] < FOUR_FIRST)) && FOUR_FIRST=${L_FIRST[$name]}
  ((L_END[$name] > FOUR_END)) && FOUR_END=${L_END[$name]}
  ((L_HWM[$name] > FOUR_HWM)) && FOUR_HWM=${L_HWM[$name]}
  FOUR_TIMES+=" $((L_END[$name] - FOUR_T0))"
done
FOUR_MS=$((FOUR_END - FOUR_T0)) FOUR_XFER_MS=$((FOUR_END - FOUR_FIRST))
SERVER_SHARE=$(awk -v t="$SERVER_TICKS" -v k="$TCK" -v ms="$FOUR_XFER_MS" 'BEGIN { printf "%.0f", 100 * t / k / (ms / 1000) }')
finish f1be4c00000000000000000000000001 "$SEED" "${FOUR[@]}"

if ((BIG_GIB > 0)); then
  ours leech-huge 9936 f1be4c00000000000000000000000003 "$HUGE_CONTENT" "$HUGE_TOTAL" "$HUGE"
  HUGE_BEGIN=$BEGIN_MS HUGE_MS=$XFER_MS HUGE_HWM=$HWM
fi
ours leech-comp 9937 f1be4c00000000000000000000000002 "$COMP_CONTENT" "$COMP_TOTAL" "$SEED_COMP"
COMP_BEGIN=$BEGIN_MS COMP_MS=$XFER_MS COMP_HWM=$HWM
SEED_HWM=$(hwm_kb "$SEEDER_PID")
e2e_stop seeder

# ---- the anchors ------------------------------------------------------------------------------
# They seed the same files (linked) without our metadata folder.
ANCHOR=$W/anchor/rand
mkdir -p "$ANCHOR"
cp -al "$SEED/big" "$SEED/small" "$ANCHOR/"
e2e_spawn "$W/tracker.out" $PY "$ROOT/bench/swarm/http_tracker.py" 6969
e2e_await "the HTTP tracker" 10 grep -q '^listening' "$W/tracker.out"
$PY "$LT" make "$ANCHOR" "$W/rand.torrent" http://127.0.0.1:6969/announce

lt_seed() {  # TORRENT SAVE_PATH PORT KIND: sets LT_SEED_PID
  e2e_spawn "$W/lt-seed-$3.out" $PY "$LT" seed "$1" "$2" "$3" "$4"
  LT_SEED_PID=$E2E_LAST_PID
  e2e_await "library seeder on $3" 30 grep -q '^ready' "$W/lt-seed-$3.out"
}
lt_field() { sed -n "s/^$2 //p" "$1"; }
# One library leecher: TORRENT PORT KIND PEER_PORT...; sets LT_FIRST, LT_DONE, LT_CPU (s), LT_RSS,
# LT_SEED_CPU (ticks of the seeder meanwhile).
lt_leech() {
  local torrent=$1 port=$2 kind=$3 s0 out=$W/lt-leech-$2.out
  shift 3
  mkdir -p "$W/lt-$port"
  s0=$(cpu_ticks "$LT_SEED_PID")
  $PY "$LT" leech "$torrent" "$W/lt-$port" "$port" "$kind" "$@" >"$out" || e2e_fail "library leecher: $(tail -5 "$out")"
  LT_SEED_CPU=$(($(cpu_ticks "$LT_SEED_PID") - s0))
  LT_FIRST=$(lt_field "$out" first_ms) LT_DONE=$(lt_field "$out" done_ms)
  LT_CPU=$(lt_field "$out" cpu_s) LT_RSS=$(lt_field "$out" rss_kb)
}

lt_seed "$W/rand.torrent" "$W/anchor" 6891 default
lt_leech "$W/rand.torrent" 6892 default 6891
same_files "$SEED" "$W/lt-6892/rand"
rm -rf "$W/lt-6892"
LT_BEGIN=$LT_DONE LT_MS=$((LT_DONE - LT_FIRST)) LT_LEECH_CPU=$LT_CPU LT_SEEDING_CPU=$LT_SEED_CPU LT_LEECH_RSS=$LT_RSS

# Four library leechers at once, each told the seeder and the other three.
LT4_T0=$(now_ms)
pids=()
for i in 0 1 2 3; do
  port=$((6900 + i))
  mkdir -p "$W/lt-$port"
  peers=(6891)
  for j in 0 1 2 3; do ((j == i)) || peers+=($((6900 + j))); done
  e2e_spawn "$W/lt-leech-$port.out" $PY "$LT" leech "$W/rand.torrent" "$W/lt-$port" "$port" default "${peers[@]}"
  pids+=("$E2E_LAST_PID")
done
for p in "${pids[@]}"; do wait "$p" || e2e_fail "a library leecher of four failed"; done
LT4_MS=0 LT4_FIRST=999999999
for i in 0 1 2 3; do
  port=$((6900 + i))
  same_files "$SEED" "$W/lt-$port/rand"
  rm -rf "$W/lt-$port"
  d=$(lt_field "$W/lt-leech-$port.out" done_ms) f=$(lt_field "$W/lt-leech-$port.out" first_ms)
  ((d > LT4_MS)) && LT4_MS=$d
  ((f < LT4_FIRST)) && LT4_FIRST=$f
done
LT4_XFER_MS=$((LT4_MS - LT4_FIRST))
LT_SEED_RSS=$(hwm_kb "$LT_SEED_PID")
e2e_end "$LT_SEED_PID"

# The tuned preset on both sides.
lt_seed "$W/rand.torrent" "$W/anchor" 6893 tuned
lt_leech "$W/rand.torrent" 6894 tuned 6893
same_files "$SEED" "$W/lt-6894/rand"
rm -rf "$W/lt-6894"
LTT_BEGIN=$LT_DONE LTT_MS=$((LT_DONE - LT_FIRST))
e2e_end "$LT_SEED_PID"

# The downloader, from a library seeder that announces to the HTTP tracker.
lt_seed "$W/rand.torrent" "$W/anchor" 6881 default
e2e_await "the library seeder announced" 60 grep -q '^announce 6881' "$W/tracker.out"
A2=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false
  --file-allocation=none --console-log-level=warn --summary-interval=0)
mkdir -p "$W/aria"
t0=$(now_ms)
/usr/bin/time -f '%M %U %S' -o "$W/aria-leech.rss" aria2c "${A2[@]}" --dir="$W/aria" --seed-time=0 \
  --listen-port=6882 "$W/rand.torrent" >"$W/aria-leech.out" 2>&1 || e2e_fail "downloader: $(tail -5 "$W/aria-leech.out")"
ARIA_MS=$(($(now_ms) - t0))
read -r ARIA_RSS ARIA_U ARIA_S <"$W/aria-leech.rss"
same_files "$SEED" "$W/aria/rand"
rm -rf "$W/aria"
e2e_end "$LT_SEED_PID"

if ((BIG_GIB > 0)); then
  HUGE_ANCHOR=$W/anchor/huge
  mkdir -p "$HUGE_ANCHOR"
  cp -al "$HUGE/." "$HUGE_ANCHOR/"
  rm -rf "${HUGE_ANCHOR:?}/$META"
  $PY "$LT" make "$HUGE_ANCHOR" "$W/huge.torrent"
  lt_seed "$W/huge.torrent" "$W/anchor" 6895 default
  lt_leech "$W/huge.torrent" 6896 default 6895
  same_files "$HUGE" "$W/lt-6896/huge"
  rm -rf "$W/lt-6896"
  LTH_BEGIN=$LT_DONE LTH_MS=$((LT_DONE - LT_FIRST))
  e2e_end "$LT_SEED_PID"
fi

# The limits: a copy and a checksum of the folder from the page cache.
cat "$SEED"/big/* "$SEED"/small/* >/dev/null
t0=$(now_ms)
cp -r "$SEED/big" "$SEED/small" "$W/anchor/"
CP_MS=$(($(now_ms) - t0))
rm -rf "$W/anchor/big" "$W/anchor/small"
t0=$(now_ms)
(cd "$SEED" && find big small -type f -print0 | xargs -0 md5sum >/dev/null)
MD5_MS=$(($(now_ms) - t0))
# The compressible files' anchor: gzip -6 over them, from the page cache as the seeder reads them.
cat "$SEED_COMP"/*.bin >/dev/null
t0=$(now_ms)
cat "$SEED_COMP"/*.bin | gzip -6 >/dev/null
GZIP_MS=$(($(now_ms) - t0))

# ---- the report -------------------------------------------------------------------------------
echo "folder: 1 GiB (60 x 16 MiB + 1024 x 64 KiB random files); ours on default settings and timings"
echo "limits: cp -r $CP_MS ms ($(mbps $GIB "$CP_MS") MB/s), md5sum $MD5_MS ms ($(mbps $GIB "$MD5_MS") MB/s)"
echo "begin to done (leecher's start): ours default $ON_BEGIN ms, security off $OFF_BEGIN ms, two seeders $TWO_BEGIN ms" \
  "| library default $LT_BEGIN ms, tuned $LTT_BEGIN ms | downloader $ARIA_MS ms"
echo "first byte to done: library tuned preset $LTT_MS ms ($(mbps $GIB "$LTT_MS") MB/s)"
verdict "default, first byte to done" "$ON_MS" library "$LT_MS" $GIB 1.2 1.5
echo "default, begin to done: ours $ON_BEGIN ms | library $LT_BEGIN ms ($(awk -v a="$LT_BEGIN" -v o="$ON_BEGIN" 'BEGIN { printf "%.2f", a / o }')x)"
verdict "security off, first byte to done" "$OFF_MS" library "$LT_MS" $GIB 1.3
verdict "two seeders, first byte to done" "$TWO_MS" "one seeder" "$ON_MS" $GIB 1.3
echo "four leechers, finishing times from the first begin (ms):$FOUR_TIMES; seeder's server thread busy $SERVER_SHARE %"
verdict "four leechers, aggregate" "$FOUR_XFER_MS" library "$LT4_XFER_MS" $((4 * GIB)) 0.8
verdict "four leechers, aggregate" "$FOUR_XFER_MS" "one leecher x4" "$((4 * ON_MS))" $((4 * GIB)) 3
if ((BIG_GIB > 0)); then
  verdict "$BIG_GIB GiB, begin to done" "$HUGE_BEGIN" library "$LTH_BEGIN" "$HUGE_TOTAL" 0.85
  echo "$BIG_GIB GiB, first byte to done: ours $HUGE_MS ms, library $LTH_MS ms"
fi
echo "256 MiB compressible, begin to done: ours $COMP_BEGIN ms | gzip -6 $GZIP_MS ms" \
  "($(awk -v a="$GZIP_MS" -v o="$COMP_BEGIN" 'BEGIN { printf "%.2f", a / o }')x)"
verdict "256 MiB compressible, first byte to done" "$COMP_MS" "gzip -6" "$GZIP_MS" "$COMP_TOTAL" 0.8
OURS_L=$(per_gib "$ON_CPU" $GIB) OURS_S=$(per_gib "$ON_SEED_CPU" $GIB)
LT_S=$(per_gib "$LT_SEEDING_CPU" $GIB)
ARIA_CPU=$(awk -v u="$ARIA_U" -v s="$ARIA_S" 'BEGIN { printf "%.2f", u + s }')
echo "CPU s per GiB, leecher: ours $OURS_L | library $LT_LEECH_CPU | downloader $ARIA_CPU" \
  "$(awk -v o="$OURS_L" -v a="$LT_LEECH_CPU" 'BEGIN { print (o <= a) ? "ok" : "BELOW TARGET" }')"
echo "CPU s per GiB, seeder: ours $OURS_S | library $LT_S" \
  "$(awk -v o="$OURS_S" -v a="$LT_S" 'BEGIN { print (o <= a) ? "ok" : "BELOW TARGET" }')"
echo "peak RSS (MB): seeders $((SEED_HWM / 1024)) $((SEED2_HWM / 1024)), leechers default $((ON_HWM / 1024))" \
  "off $((OFF_HWM / 1024)) two $((TWO_HWM / 1024)) four $((FOUR_HWM / 1024))${HUGE_HWM:+ big $((HUGE_HWM / 1024))} compressible $((COMP_HWM / 1024))" \
  "| library seeder $((LT_SEED_RSS / 1024)) leecher $((LT_LEECH_RSS / 1024)), downloader leecher $((ARIA_RSS / 1024))"
top=0
for h in "$SEED_HWM" "$SEED2_HWM" "$ON_HWM" "$OFF_HWM" "$TWO_HWM" "$FOUR_HWM" "${HUGE_HWM:-0}" "$COMP_HWM"; do ((h > top)) && top=$h; done
echo "largest engine VmHWM $((top / 1024)) MB (target under 64 MB) $( ((top < 64 * 1024)) && echo ok || echo "BELOW TARGET")"
