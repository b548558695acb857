#!/usr/bin/env bash
# 1 GiB of zeros over one virtual connection between two processes (srvtool conn: gather sends of
# {32 bytes, 512 KiB - 32 bytes}, receives of exactly 512 KiB) beside socat -b 1048576 moving the
# same bytes over loopback TCP, in the same run; best of 3 wall times of the sending process
# (target: at least 0.8x socat). Beside it, the request/reply form of the peer protocol: a 32-byte
# request answered by a 32-byte header and a 512 KiB payload, one request outstanding.
source "$(dirname "$0")/../lib.sh" "$@"
SRVTOOL="$BUILD/bin/srvtool"
need_built "$SRVTOOL"
need_command socat "scripts/deps.sh installs it"
BYTES=1073741824
RUNS=3

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

wait_port_file() {
  for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.02; done
  echo "listener did not start"; exit 1
}

# One srvtool transfer; prints the sender's wall time in ms.
ours_ms() {
  local mode=$1 pf="$T/port.$RANDOM" t0 t1
  "$SRVTOOL" conn listen --bind 127.0.0.1 --port-file "$pf" --mode "$mode" > "$T/listen.txt" &
  local pid=$!
  _bench_pids+=($pid)
  wait_port_file "$pf"
  t0=$(date +%s%N)
  "$SRVTOOL" conn send "127.0.0.1:$(cat "$pf")" --mode "$mode" --bytes $BYTES > "$T/send.txt"
  t1=$(date +%s%N)
  wait $pid
  [ "$(awk '$1 == "bytes" {print $2}' "$T/listen.txt")" = $BYTES ] || { echo "listener did not get every byte"; exit 1; }
  echo $(( (t1 - t0) / 1000000 ))
}

socat_ms() {
  local port t0 t1
  port=$(free_port)
  socat -b 1048576 -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" OPEN:/dev/null,wronly &
  local pid=$!
  _bench_pids+=($pid)
  for _ in $(seq 200); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.02; done
  t0=$(date +%s%N)
  socat -b 1048576 -u "OPEN:/dev/zero,readbytes=$BYTES" "TCP:127.0.0.1:$port"
  t1=$(date +%s%N)
  wait $pid
  echo $(( (t1 - t0) / 1000000 ))
}

best() { sort -n | head -1; }
socat_best=$(for _ in $(seq $RUNS); do socat_ms; done | best)
stream_best=$(for _ in $(seq $RUNS); do ours_ms stream; done | best)
reqrep_best=$(for _ in $(seq $RUNS); do ours_ms reqrep; done | best)
rate() { awk -v ms="$1" -v b=$BYTES 'BEGIN {printf "%.0f", b / (ms / 1000) / 1e6}'; }
ratio=$(awk -v a="$socat_best" -v b="$stream_best" 'BEGIN {printf "%.2f", a / b}')
verdict=$(awk -v r="$ratio" 'BEGIN {print (r >= 0.8) ? "ok" : "BELOW TARGET"}')
exchanges=$(( BYTES / 524288 ))

echo "1 GiB over loopback, best of $RUNS (sender wall time)"
echo "socat -b 1048576:                 ${socat_best} ms, $(rate "$socat_best") MB/s"
echo "srvtool conn stream (512 KiB):    ${stream_best} ms, $(rate "$stream_best") MB/s | ratio ${ratio} (target >= 0.8) $verdict"
echo "srvtool conn reqrep (32 B + 512 KiB, one outstanding): ${reqrep_best} ms, $(rate "$reqrep_best") MB/s," \
     "$(awk -v n=$exchanges -v ms="$reqrep_best" 'BEGIN {printf "%.0f", n / (ms / 1000)}') exchanges/s"
