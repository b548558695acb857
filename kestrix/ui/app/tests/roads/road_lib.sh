# Shared part of the start-up road scripts: sourced with BIN_DIR DIST_DIR as $1 $2. Runs the
# script again inside a private user and network namespace (the engine and the command server
# take fixed ports), makes a scratch folder, and offers:
#   install_tree DIR        the install tree of build/dist copied to DIR (program, version file,
#                           tarnelservice/ with the engine's settings), each tree with its own
#                           service store DIR.svc and runtime folder (ROAD_RUN)
#   start_kestrix DIR [VAR=VALUE...]   starts DIR/kestrix offscreen with scripted prompts in the
#                           background; its pid in KPID, its output in DIR.out
#   wait_line FILE TEXT     polls FILE for a line holding TEXT (up to 20 s)
#   log_of DIR              the daily log file of the tree
#   end_kestrix             SIGTERM to KPID, waits, leaves its exit status in KRC
# Cleanup ends only the kestrix processes started here and the engines through their store.
set -euo pipefail
[[ -n ${ROAD_TRACE:-} ]] && set -x
BIN=${1:?usage: <road>.sh BIN_DIR DIST_DIR}
DIST=${2:?usage: <road>.sh BIN_DIR DIST_DIR}
source "$(dirname "${BASH_SOURCE[0]}")/../../../../../testing/e2e/lib.sh"
# Its own process namespace too where permitted: kestrix ends every "tarnelupdate" of its user
# at start, which must not reach the programs of tests running beside this one.
e2e_private_network --pid "$0" "$BIN" "$DIST"

T=$(mktemp -d /tmp/kxroad-XXXXXX)
ROAD_RUN=$T/run
mkdir -m 700 "$ROAD_RUN"
export XDG_RUNTIME_DIR=$ROAD_RUN QT_QPA_PLATFORM=offscreen KX_PROMPTS=auto:ok TZ=CST-8 KX_TIMING_FILE=$T/timing.ini
unset KX_DATA_DIR KX_SERVICE_ROOT
printf '[swarmelsrv]\nshutdownTimeoutMs=200\nshutdownPauseMs=50\n' >"$KX_TIMING_FILE"
TREES=()
STARTED=()
KPID=""
KRC=""

road_cleanup() {
  local pid tree
  for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for tree in "${TREES[@]}"; do
    "$BIN/svcctl" --root "$tree.svc" stop swarmelsrv --wait --timeout 5000 --force >/dev/null 2>&1 || true
  done
  rm -rf "$T"
}
trap road_cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local tree f
  for tree in "${TREES[@]}"; do
    for f in "$tree.out" "$tree.err" "$tree"/log/*.log; do [[ -f $f ]] && { echo "--- $f"; cut -c1-240 "$f"; }; done
  done >&2
  exit 1
}

install_tree() {
  local dir=$1
  mkdir -p "$dir/tarnelservice/appdata/conf" "$dir.svc"
  cp "$DIST/kestrix" "$DIST/kestrix.version" "$dir/"
  cp "$DIST/tarnelservice/swarmelsrv" "$DIST/tarnelservice/libswarmelapi.so" "$DIST/tarnelservice/libswarmelcore.so" \
    "$dir/tarnelservice/"
  printf '[ver]\nver=260425\n' >"$dir/tarnelservice/appdata/conf/peers.ini"
  TREES+=("$dir")
}

start_kestrix() {
  local dir=$1
  shift
  (cd "$dir" && exec env KX_SERVICE_ROOT="$dir.svc" "$@" ./kestrix) >"$dir.out" 2>"$dir.err" &
  KPID=$!
  STARTED+=("$KPID")
}

wait_line() {
  local file=$1 text=$2
  for _ in $(seq 400); do
    [[ -f $file ]] && grep -qF -- "$text" "$file" && return 0
    kill -0 "$KPID" 2>/dev/null || { [[ -f $file ]] && grep -qF -- "$text" "$file" && return 0; fail "kestrix ended before \"$text\" in $file"; }
    sleep 0.05
  done
  fail "no \"$text\" in $file"
}

log_of() { local f; for f in "$1"/log/kestrix_*.log; do [[ -f $f ]] && { echo "$f"; return 0; }; done; return 0; }

end_kestrix() {
  kill -TERM "$KPID"
  set +e
  wait "$KPID"
  KRC=$?
  set -e
}

# Waits for KPID to end by itself (up to 20 s); its status in KRC.
wait_exit() {
  for _ in $(seq 400); do
    kill -0 "$KPID" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$KPID" 2>/dev/null && fail "kestrix did not end by itself"
  set +e
  wait "$KPID"
  KRC=$?
  set -e
}

# Starts the tree DIR, waits for its start line (the log file's path then in L), ends it with
# SIGTERM (status 0 required) and stops its engine.
run_to_start_line() {
  local dir=$1
  start_kestrix "$dir"
  L=""
  for _ in $(seq 400); do L=$(log_of "$dir"); [[ -n $L ]] && break; sleep 0.05; done
  [[ -n $L ]] || fail "$dir: no daily log"
  wait_line "$L" "=========================start========================="
  end_kestrix
  [[ $KRC == 0 ]] || fail "$dir: exit status $KRC"
  "$BIN/svcctl" --root "$dir.svc" stop swarmelsrv --wait --timeout 5000 >/dev/null 2>&1 || true
}

# Line number of the first line of FILE holding TEXT, or 0.
line_of() { local n; n=$(grep -n -F -- "$2" "$1" | head -1 | cut -d: -f1); echo "${n:-0}"; }
