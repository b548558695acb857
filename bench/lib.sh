# The common start of every benchmark, sourced first by bench/<name>/run.sh:
#   source "$(dirname "$0")/../lib.sh" "$@"
# Turns on set -euo pipefail and sets BUILD (the build folder given as first argument, ./build by
# default, made absolute), ROOT (the source tree) and T (a fresh temporary folder, removed on exit
# together with any fake server started below).
#   need_built PATH...        exits 1 unless each PATH is an executable of the build
#   need_command NAME HINT    exits 1, saying HINT, when NAME is not on the PATH
#   best_ms RUNS CMD...       the best wall time in ms of RUNS runs of CMD (its output dropped)
#   goal EXPR                 ok when the awk expression EXPR holds, BELOW TARGET otherwise (the
#                             last word of a line that states a goal)
#   start_server PORT_FILE OUT WHAT CMD...  runs CMD in the background with its output in OUT
#                             (stopped on exit) and waits up to 5 s for it to write PORT_FILE;
#                             exits 1 saying WHAT did not start when it does not
#   start_fake_catalogue ARG... the fake catalogue service on a free loopback port with ARG...;
#                             sets FAKE_URL to its http://127.0.0.1:PORT; stopped on exit
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
T=$(mktemp -d)
_bench_pids=()
_bench_cleanup() {
  local pid
  for pid in "${_bench_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$T"
}
trap _bench_cleanup EXIT

need_built() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
  done
}

need_command() {
  command -v "$1" > /dev/null || { echo "missing $1 ($2)"; exit 1; }
}

best_ms() {
  local runs=$1 best=999999 t0 t1 ms
  shift
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 )); (( ms < best )) && best=$ms
  done
  echo $best
}

goal() { awk "BEGIN { print ($1) ? \"ok\" : \"BELOW TARGET\" }"; }

start_server() {
  local port_file=$1 out=$2 what=$3
  shift 3
  "$@" > "$out" &
  _bench_pids+=($!)
  for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done
  [ -s "$port_file" ] || { echo "$what did not start"; exit 1; }
}

start_fake_catalogue() {
  local port_file="$T/fake-catalogue.port"
  need_built "$BUILD/bin/fake-catalogue"
  start_server "$port_file" /dev/null "fake catalogue service" \
    "$BUILD/bin/fake-catalogue" --port 0 --port-file "$port_file" --quiet "$@"
  FAKE_URL="http://127.0.0.1:$(cat "$port_file")"
}
