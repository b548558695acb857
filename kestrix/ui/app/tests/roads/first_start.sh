#!/usr/bin/env bash
# First start of a fresh install tree: the engine registered by its own program and started
# through the service manager, one start line, CR LF on every log line. A second start hands
# over to the first and leaves within 5 s without a log line; SIGTERM ends the first in the
# exit order (the window, then the process-wide objects, the engine stopped among them) with
# status 0 and frees the instance lock.
source "$(dirname "$0")/road_lib.sh"

K=$T/k
install_tree "$K"
printf '[config]\ndisk=D\n' >"$K/config.ini"
start_kestrix "$K"
first=$KPID
for _ in $(seq 400); do L=$(log_of "$K"); [[ -n $L ]] && break; sleep 0.05; done
[[ -n $L ]] || fail "no daily log"
wait_line "$L" "=========================start========================="

out=$("$BIN/svcctl" --root "$K.svc" query swarmelsrv) || fail "no engine record"
[[ $out == "swarmelsrv RUNNING "* ]] || fail "engine not running: $out"
"$BIN/svcctl" --root "$K.svc" config swarmelsrv | grep -qxF "binary: \"$(cd "$K" && pwd -P)/tarnelservice/swarmelsrv\"" \
  || fail "engine record names another program: $("$BIN/svcctl" --root "$K.svc" config swarmelsrv)"
grep -qF "Registry swarmelsrv Success." "$L" || fail "engine not registered by kestrix"
grep -qF "firewall: no per-program exception" "$L" || fail "no firewall line"

start=$(date +%s%N)
set +e
(cd "$K" && exec env KX_SERVICE_ROOT="$K.svc" timeout 5 ./kestrix) >"$K.second.out" 2>"$K.second.err"
rc=$?
set -e
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[[ $rc == 0 ]] || fail "second start: status $rc"
[[ $elapsed_ms -lt 5000 ]] || fail "second start took ${elapsed_ms} ms"
[[ ! -s $K.second.out && ! -s $K.second.err ]] || fail "second start wrote: $(cat "$K.second.out" "$K.second.err")"
KPID=$first
wait_line "$L" "started again: window shown"
[[ $(grep -c "started again: window shown" "$L") == 1 ]] || fail "activation logged more than once"
# The first instance goes on logging; the second's own steps would show as a second engine check.
[[ $(grep -c "Start Check tarnelservice." "$L") == 1 ]] || fail "the second start logged its own steps"

end_kestrix
[[ $KRC == 0 ]] || fail "exit status $KRC after SIGTERM"
expected=("signal 15: exit" "exit: pages told, command server stopped" "exit: exit event set"
          "exit: catalogue sync stopped" "Close app from menu" "exit: diskless servers stopped"
          "window destroyed: game service stopped, local game database closed" "window destroyed: pages released"
          "window destroyed: external-table sync stopped, command server released" "main window destroyed"
          "stop swarmelsrv at exit: 0" "ended download task manager" "ended LocalGameDb")
last=0
for line in "${expected[@]}"; do
  at=$(grep -n -F -- "$line" "$L" | head -1 | cut -d: -f1)
  [[ -n $at ]] || fail "missing: $line"
  [[ $at -gt $last ]] || fail "out of order: $line"
  last=$at
done
[[ $(grep -c "=========================start=========================" "$L") == 1 ]] || fail "start line count"
total=$(wc -l <"$L")
crlf=$(grep -c $'\r$' "$L")
[[ $total -gt 5 && $total == "$crlf" ]] || fail "$crlf of $total lines end in CR LF"
out=$("$BIN/svcctl" --root "$K.svc" query swarmelsrv) || fail "engine record gone"
[[ $out == "swarmelsrv STOPPED "* ]] || fail "engine not stopped at exit: $out"
flock -n "$ROAD_RUN/kestrix.instance.lock" true || fail "instance lock still held"
echo "first start: ok (second start ${elapsed_ms} ms)"
