#!/usr/bin/env bash
# Two installed engines (a seeder and a leecher, as services, with the fake tracker, in a private
# network on loopback, default timings) move the same folders once each, beside outside anchors
# over the same bytes; every result is checked with cmp:
#   1 GiB of random files, security off  beside the BitTorrent library's Python binding (seed
#                                         mode, connect_peer; target: at least 1.0x, aim 1.2x);
#   the same, security on (RC4)           beside the command-line downloader seeding to itself
#                                         through a small HTTP tracker (target: at least 1.0x);
#   256 MiB of compressible files         beside gzip -6 over them (target: at least 0.8x: the
#                                         seeder packs them with zlib level 6 on its one thread).
# Ours is timed from the first received range to status 3 (the wait from begin to that range,
# which the tracker and the download thread's connect tick decide, is printed beside); the
# anchors from the leecher's start to its completion. The engines' peak resident sizes (VmHWM,
# target: under 400 MB) are printed beside the anchors' peaks. The leecher connects to the seeder
# over CONNS connections (download connections_per_node = peers.ini multiconns).
#   bench/swarm/run.sh [BUILD] [CONNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "${1:-build}")
CONNS=${2:-4}
source "$ROOT/testing/e2e/lib.sh"
e2e_private_network "$0" "$BUILD" "$CONNS"
e2e_init "$BUILD/bin" "$BUILD/dist" swarm
PY=/usr/bin/python3  # the distribution's, which the binding is built for
for c in aria2c mktorrent gzip; do command -v $c >/dev/null || e2e_fail "$c missing (scripts/deps.sh)"; done
$PY -c 'import libtorrent' 2>/dev/null || e2e_fail "python3-libtorrent missing (scripts/deps.sh)"
META=$(e2e_meta)
W=$E2E_WORK
now_ms() { echo $(($(date +%s%N) / 1000000)); }
hwm_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
mbps() { awk -v b="$1" -v ms="$2" 'BEGIN { printf "%.0f", b / (ms / 1000) / 1e6 }'; }
verdict() {  # NAME OURS_MS ANCHOR_MS BYTES TARGET
  local ratio
  ratio=$(awk -v a="$3" -v o="$2" 'BEGIN { printf "%.2f", a / o }')
  printf '%-26s ours %6d ms %5s MB/s | anchor %6d ms %5s MB/s | %sx (target %sx) %s\n' "$1" "$2" \
    "$(mbps "$4" "$2")" "$3" "$(mbps "$4" "$3")" "$ratio" "$5" \
    "$(awk -v r="$ratio" -v t="$5" 'BEGIN { print (r >= t) ? "ok" : "BELOW TARGET" }')"
}
same_files() {  # FROM TO: every data file equal, checked with cmp
  local f
  while IFS= read -r f; do
    cmp "$1/$f" "$2/$f" || e2e_fail "$2/$f differs"
  done < <(cd "$1" && find . -path "./$META" -prune -o -type f -print)
}

# The data: whole 64 MiB files, random and compressible (tar of system folders).
SEED_RAND=$(e2e_dir seeder)/games/rand
SEED_COMP=$(e2e_dir seeder)/games/comp
e2e_tracker_start --interval 55
e2e_home seeder 9931
mkdir -p "$SEED_RAND" "$SEED_COMP"
for i in $(seq -w 1 16); do head -c 64M /dev/urandom >"$SEED_RAND/r$i.bin"; done
(set +o pipefail; tar cf - /usr/lib /usr/share 2>/dev/null | head -c 256M) |
  split -b 64M -d --additional-suffix=.bin - "$SEED_COMP/c"
e2e_create "$SEED_COMP"
COMP_CONTENT=$E2E_CONTENT COMP_TOTAL=$E2E_TOTAL
e2e_create "$SEED_RAND"
RAND_CONTENT=$E2E_CONTENT RAND_TOTAL=$E2E_TOTAL
((COMP_TOTAL == 268435456 && RAND_TOTAL == 1073741824)) || e2e_fail "data: $RAND_TOTAL + $COMP_TOTAL bytes"
e2e_start seeder
e2e_seed seeder f1be4c00000000000000000000000001 "$SEED_RAND"
E2E_CONTENT=$COMP_CONTENT E2E_TOTAL=$COMP_TOTAL e2e_seed seeder f1be4c00000000000000000000000002 "$SEED_COMP"
SEEDER_PID=$(e2e_pid seeder)

# One download into a fresh leecher home: sets WAIT_MS (begin to the first range), XFER_MS (the
# first range to status 3) and LEECH_HWM (kB).
ours() {  # HOME PORT SECURITY FOLDER CONTENT TOTAL SEED_DIR
  local home=$1 port=$2 security=$3 folder=$4 content=$5 total=$6 seed=$7 dir out t0 first= s bytes
  e2e_home "$home" "$port" "<download security=\"$security\" connections_per_node=\"$CONNS\"/>"
  printf '[conntypes]\nmulticonns=%s\n' "$CONNS" >>"$(e2e_dir "$home")/tarnelservice/appdata/conf/peers.ini"
  dir=$(e2e_dir "$home")/games/g
  mkdir -p "$dir/$META"
  e2e_start "$home"
  out=$(e2e_rpc "$home" add-folder "$folder" "$content" "$dir") || e2e_fail "$home add-folder: $out"
  e2e_await "$home: the container (status 1)" 120 e2e_status_is "$home" "$folder" 1
  t0=$(now_ms)
  e2e_begin "$home" "$folder" "$dir" "$total"
  while :; do
    out=$(e2e_rpc "$home" progress "$content") || break  # out of the table: finished
    s=$(sed -n 's/.* status=\([0-9]*\) .*/\1/p' <<<"$out")
    bytes=$(sed -n 's/.* bytes_transferred=\([0-9]*\) .*/\1/p' <<<"$out")
    [[ -z $first && ${bytes:-0} -gt 0 ]] && first=$(now_ms)
    ((${s:-2} >= 3)) && break
    (($(now_ms) - t0 < 600000)) || e2e_fail "$home: not done within 10 minutes"
    sleep 0.02
  done
  e2e_status_is "$home" "$folder" 3 || e2e_fail "$home: status $(e2e_status "$home" "$folder") after the download"
  local end
  end=$(now_ms)
  WAIT_MS=$((${first:-$end} - t0)) XFER_MS=$((end - ${first:-$end}))
  LEECH_HWM=$(hwm_kb "$(e2e_pid "$home")")
  same_files "$seed" "$dir"
  e2e_stop "$home"
  rm -rf "$dir"
}

ours leech-off 9932 0 f1be4c00000000000000000000000001 "$RAND_CONTENT" "$RAND_TOTAL" "$SEED_RAND"
OFF_WAIT=$WAIT_MS OFF_MS=$XFER_MS OFF_HWM=$LEECH_HWM
ours leech-on 9933 1 f1be4c00000000000000000000000001 "$RAND_CONTENT" "$RAND_TOTAL" "$SEED_RAND"
ON_WAIT=$WAIT_MS ON_MS=$XFER_MS ON_HWM=$LEECH_HWM
ours leech-comp 9934 1 f1be4c00000000000000000000000002 "$COMP_CONTENT" "$COMP_TOTAL" "$SEED_COMP"
COMP_WAIT=$WAIT_MS COMP_MS=$XFER_MS COMP_HWM=$LEECH_HWM
SEED_HWM=$(hwm_kb "$SEEDER_PID")
e2e_stop seeder

# The anchors seed the same files (linked) without our metadata folder.
ANCHOR_RAND=$W/anchor/rand
mkdir -p "$ANCHOR_RAND"
ln "$SEED_RAND"/*.bin "$ANCHOR_RAND/"

# The library anchor: both sessions in one process.
mkdir -p "$W/lt"
out=$($PY "$ROOT/bench/swarm/lt_anchor.py" "$ANCHOR_RAND" "$W/lt") || e2e_fail "library anchor: $out"
LT_MS=$(sed -n 's/^ms //p' <<<"$out") LT_RSS=$(sed -n 's/^rss_kb //p' <<<"$out")
same_files "$SEED_RAND" "$W/lt/rand"
rm -rf "$W/lt"

# The downloader anchor: seeder and leecher through the HTTP tracker.
A2=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false
  --file-allocation=none --console-log-level=warn --summary-interval=0)
e2e_spawn "$W/tracker.out" $PY "$ROOT/bench/swarm/http_tracker.py" 6969
e2e_await "the HTTP tracker" 10 grep -q '^listening' "$W/tracker.out"
mktorrent -a http://127.0.0.1:6969/announce -l 22 -o "$W/rand.torrent" "$ANCHOR_RAND" >/dev/null
e2e_spawn "$W/aria-seed.out" aria2c "${A2[@]}" --dir="$W/anchor" --check-integrity=true \
  --seed-ratio=0.0 --listen-port=6881 "$W/rand.torrent"
ARIA_SEED_PID=$E2E_LAST_PID
e2e_await "the downloader's seeder announced" 120 grep -q '^announce 6881' "$W/tracker.out"
mkdir -p "$W/aria"
t0=$(now_ms)
/usr/bin/time -f '%M' -o "$W/aria-leech.rss" aria2c "${A2[@]}" --dir="$W/aria" --seed-time=0 \
  --listen-port=6882 "$W/rand.torrent" >"$W/aria-leech.out" 2>&1 || e2e_fail "downloader: $(tail -5 "$W/aria-leech.out")"
ARIA_MS=$(($(now_ms) - t0))
ARIA_SEED_RSS=$(hwm_kb "$ARIA_SEED_PID") ARIA_LEECH_RSS=$(cat "$W/aria-leech.rss")
same_files "$SEED_RAND" "$W/aria/rand"
rm -rf "$W/aria"

t0=$(now_ms)
cat "$SEED_COMP"/*.bin | gzip -6 >/dev/null
GZIP_MS=$(($(now_ms) - t0))

echo "connections to the seeder: $CONNS (connections_per_node = multiconns = $CONNS)"
echo "waits from begin to the first range: off $OFF_WAIT ms, on $ON_WAIT ms, compressible $COMP_WAIT ms"
verdict "1 GiB, security off" "$OFF_MS" "$LT_MS" "$RAND_TOTAL" 1.0
verdict "1 GiB, security on" "$ON_MS" "$ARIA_MS" "$RAND_TOTAL" 1.0
verdict "256 MiB compressible" "$COMP_MS" "$GZIP_MS" "$COMP_TOTAL" 0.8
echo "peak RSS (MB): seeder $((SEED_HWM / 1024)), leechers off $((OFF_HWM / 1024)) on $((ON_HWM / 1024)) compressible $((COMP_HWM / 1024)) | library (both sessions) $((LT_RSS / 1024)), downloader seeder $((ARIA_SEED_RSS / 1024)) leecher $((ARIA_LEECH_RSS / 1024))"
top=0
for h in "$SEED_HWM" "$OFF_HWM" "$ON_HWM" "$COMP_HWM"; do ((h > top)) && top=$h; done
echo "largest engine VmHWM $((top / 1024)) MB (target under 400 MB) $( ((top < 400 * 1024)) && echo ok || echo "BELOW TARGET")"
