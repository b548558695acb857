#!/usr/bin/env bash
# Sequential round trips of command 2 (list the task ids) against the command server hosted by
# kxtool, beside socat echoing the same 40-byte frames on loopback, in the same run and with the
# same client (kxtool gm --repeat). Goal: at least 0.7x socat's rate on one connection. 16
# concurrent clients are reported too; the server serves every connection on its one thread.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/kxtool"
need_command socat "apt-get install socat (scripts/deps.sh)"
N=${CMDSERVER_ROUNDS:-20000}
KX=$BUILD/bin/kxtool
"$KX" --datadir "$T" cmdserver serve --port 0 --port-file "$T/port" > "$T/server.out" 2>&1 &
_bench_pids+=($!)
for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
[ -s "$T/port" ] || { echo "command server did not start"; cat "$T/server.out"; exit 1; }
SERVER_PORT=$(cat "$T/port")
ECHO_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat TCP-LISTEN:"$ECHO_PORT",bind=127.0.0.1,reuseaddr,fork PIPE &
_bench_pids+=($!)
for _ in $(seq 100); do "$KX" gm 127.0.0.1 "$ECHO_PORT" 2 > /dev/null 2>&1 && break; sleep 0.05; done

rate() { "$KX" gm 127.0.0.1 "$1" 2 --repeat "$2" --clients "$3" | sed -n 's/.*rate=\([0-9]*\).*/\1/p'; }
rate "$SERVER_PORT" 500 1 > /dev/null  # warm-up
server1=$(rate "$SERVER_PORT" "$N" 1)
echo1=$(rate "$ECHO_PORT" "$N" 1)
server16=$(rate "$SERVER_PORT" $(( N / 16 )) 16)
echo16=$(rate "$ECHO_PORT" $(( N / 16 )) 16)
ratio=$(python3 -c "print(f'{$server1/$echo1:.2f}')")
if python3 -c "import sys; sys.exit(0 if $server1 >= 0.7*$echo1 else 1)"; then verdict=ok; else verdict="BELOW TARGET"; fi
echo "command 2, one connection: server $server1/s, socat echo $echo1/s, ratio $ratio (at least 0.70) $verdict"
echo "command 2, 16 connections: server $server16/s, socat echo $echo16/s (reported)"
