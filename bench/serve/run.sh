#!/usr/bin/env bash
# The server thread of one engine (srvtool seed) pulled by fake-peer bench over 4 connections, in
# one run, each beside its outside anchor over the same bytes:
#   1 GiB of random files, security off  beside socat -b 1048576 moving them over loopback TCP
#                                         (target: at least 0.5x);
#   the same, security on (flag 0x0100)  beside openssl enc -rc4 over them (target: at least 0.7x);
#   256 MiB of compressible files        beside gzip -6 over them (target: at least 0.8x: the
#                                         server packs compressible runs with zlib level 6 on its
#                                         one thread).
# Wall times are the best of 3; the engine's peak resident size (VmHWM) is printed at its end.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/srvtool" "$BUILD/bin/fake-peer" "$BUILD/bin/fstool"
need_command socat "scripts/deps.sh installs it"
need_command openssl "scripts/deps.sh installs it"
RUNS=3
TAG=a17e3c95d20b4f68e91c7d04b6a25f3e

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
ms_of() { local t0 t1; t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
best() { sort -n | head -1; }
data_files() { find "$1" -maxdepth 1 -type f -name '*.bin' | sort; }

# Folders whose files are all multiples of 512 KiB, so that runs of 16 sectors cover them whole.
mkdir -p "$T/rand" "$T/comp"
for i in $(seq -w 1 16); do head -c 64M /dev/urandom > "$T/rand/r$i.bin"; done
# (tar ends on the broken pipe once head has its bytes)
(set +o pipefail; tar cf - /usr/lib /usr/share 2> /dev/null | head -c 256M) | split -b 64M -d --additional-suffix=.bin - "$T/comp/c"
[ "$(cat "$T"/comp/*.bin | wc -c)" = 268435456 ] || { echo "not enough compressible bytes under /usr"; exit 1; }
RAND_ID=$("$BUILD/bin/fstool" create "$T/rand" --time "$(date +%s)")
COMP_ID=$("$BUILD/bin/fstool" create "$T/comp" --time "$(date +%s)")
RAND_BYTES=$(cat "$T"/rand/*.bin | wc -c)
COMP_BYTES=$(cat "$T"/comp/*.bin | wc -c)

PORT=$(free_port)
mkdir -p "$T/home/appdata/conf"
printf '[NET]\nLOCAL_PORT=%s\nSUPERNODE=%s\nBIND_ADDR=127.0.0.1\n' "$PORT" "$PORT" > "$T/home/appdata/conf/vnet.ini"
export KX_TIMING_FILE=$T/timing.ini
printf '[swarmelsrv]\nliveLogGate=kx-bench-serve-no-viewer\nliveLogPort=9\n' > "$KX_TIMING_FILE"
"$BUILD/bin/srvtool" seed "$T/home" "$T/rand:$RAND_ID" "$T/comp:$COMP_ID" > "$T/seed.out" 2>&1 &
SEED_PID=$!
_bench_pids+=($SEED_PID)
for _ in $(seq 200); do grep -q '^serving' "$T/seed.out" && break; sleep 0.05; done
grep -q "^serving $PORT" "$T/seed.out" || { echo "engine did not start: $(cat "$T/seed.out")"; exit 1; }

pull_ms() {  # ID FLAGS EXPECTED_BYTES
  local out t0 t1
  t0=$(date +%s%N)
  out=$("$BUILD/bin/fake-peer" bench --to "127.0.0.1:$PORT" --id "$1" --connections 4 --flags "$2")
  t1=$(date +%s%N)
  grep -q " bytes $3 " <<< "$out" || { echo "incomplete pull: $out" >&2; exit 1; }
  echo $(( (t1 - t0) / 1000000 ))
}

socat_ms() {
  local port pid t
  port=$(free_port)
  socat -b 1048576 -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" OPEN:/dev/null,wronly &
  pid=$!
  _bench_pids+=($pid)
  for _ in $(seq 200); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.02; done
  t=$(ms_of bash -c "cat $(data_files "$T/rand" | tr '\n' ' ') | socat -b 1048576 -u STDIN TCP:127.0.0.1:$port")
  wait $pid
  echo "$t"
}

cat "$T"/rand/*.bin "$T"/comp/*.bin > /dev/null  # warm the page cache for everyone alike
off=$(for _ in $(seq $RUNS); do pull_ms "$RAND_ID" 0 "$RAND_BYTES"; done | best)
on=$(for _ in $(seq $RUNS); do pull_ms "$RAND_ID" 0x0100 "$RAND_BYTES"; done | best)
packed=$(for _ in $(seq $RUNS); do pull_ms "$COMP_ID" 0x0001 "$COMP_BYTES"; done | best)
socat_best=$(for _ in $(seq $RUNS); do socat_ms; done | best)
rc4_best=$(for _ in $(seq $RUNS); do
  ms_of bash -c "cat $T/rand/*.bin | openssl enc -rc4 -provider legacy -provider default -nosalt -K 0123456789abcdef0123456789abcdef > /dev/null"
done | best)
gzip_best=$(for _ in $(seq $RUNS); do ms_of bash -c "cat $T/comp/*.bin | gzip -6 > /dev/null"; done | best)

kill -TERM "$SEED_PID"
wait "$SEED_PID" || true
hwm=$(sed -n 's/^vmhwm[[:space:]]*//p' "$T/seed.out")

rate() { awk -v ms="$1" -v b="$2" 'BEGIN {printf "%.0f", b / (ms / 1000) / 1e6}'; }
line() {  # NAME OURS_MS ANCHOR_NAME ANCHOR_MS BYTES TARGET
  local ratio verdict
  ratio=$(awk -v a="$4" -v b="$2" 'BEGIN {printf "%.2f", a / b}')
  verdict=$(awk -v r="$ratio" -v t="$6" 'BEGIN {print (r >= t) ? "ok" : "BELOW TARGET"}')
  printf '%-34s %6s ms %5s MB/s | %-26s %6s ms %5s MB/s | ratio %s (target >= %s) %s\n' \
    "$1" "$2" "$(rate "$2" "$5")" "$3" "$4" "$(rate "$4" "$5")" "$ratio" "$6" "$verdict"
}
echo "engine server thread, fake-peer bench (4 connections, runs of 512 KiB), best of $RUNS"
line "random 1 GiB, security off" "$off" "socat -b 1048576" "$socat_best" "$RAND_BYTES" 0.5
line "random 1 GiB, security on" "$on" "openssl enc -rc4" "$rc4_best" "$RAND_BYTES" 0.7
line "compressible 256 MiB, packed" "$packed" "gzip -6" "$gzip_best" "$COMP_BYTES" 0.8
echo "engine VmHWM: $hwm"
