#!/usr/bin/env bash
# The cloud game service on loopback, each figure beside its anchor in the same run:
#  - 2,000 game descriptions to one server beside a plain socket request/reply loop of the same
#    packages against the same fake (goal: within 1.5x, over one connection);
#  - a 64 MiB icon in blocks of 61,440 bytes beside socat copying the same file over loopback
#    (goal: at least 0.2x socat's rate; each block waits for its acknowledgement).
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_cloud"
need_command socat "scripts/deps.sh installs it"

"$BUILD/bin/bench_cloud" descriptions 2000

head -c $((64 << 20)) /dev/urandom > "$T/icon.bin"
icon_out=$("$BUILD/bin/bench_cloud" icon "$T/icon.bin")
echo "$icon_out" | grep -v '^icon_mib_s='
ours=$(echo "$icon_out" | sed -n 's/^icon_mib_s=//p')

# socat: one listener that discards, one sender of the file; the time runs until the listener
# has read everything and ended.
socat_ms() {
  local port pid t0 t1
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" GOPEN:/dev/null &
  pid=$!
  _bench_pids+=("$pid")
  for _ in $(seq 100); do
    ss -ltn "sport = :$port" | grep -q LISTEN && break
    sleep 0.02
  done
  t0=$(date +%s%N)
  socat -u "GOPEN:$T/icon.bin" "TCP:127.0.0.1:$port"
  wait "$pid"
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
best=999999
for _ in 1 2 3; do
  ms=$(socat_ms)
  (( ms < best )) && best=$ms
done
(( best == 0 )) && best=1
awk -v ours="$ours" -v ms="$best" 'BEGIN {
  socat = 64 / (ms / 1000.0)
  printf "socat over loopback: 64 MiB in %d ms = %.1f MiB/s\n", ms, socat
  r = ours / socat
  printf "icon upload / socat = %.2f (goal >= 0.20) %s\n", r, (r >= 0.2 ? "ok" : "BELOW TARGET")
}'
