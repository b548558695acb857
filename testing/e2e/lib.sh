# End-to-end helpers: whole install trees of the system, each a home of its own, talking to each
# other and to the fakes of testing/ on loopback inside a private network. Sourced by the scripts
# of testing/e2e/ (and by later end-to-end tests); bash only, used under `set -euo pipefail`.
#
# A script starts like this:
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_private_network "$0" "$@"      # re-runs the script in `unshare -rn`; exit 77 when refused
#   e2e_init "$1" "$2" two-engines     # BIN_DIR, DIST_DIR, a short name for the work folder
#   e2e_timing swarmelsrv passIntervalMs=100 trackerWakeMs=100
#   e2e_tracker_start --interval 55    # the fake tracker on 127.0.0.1:7310/7311, events logged
#   e2e_home seeder 9931               # an install tree with its own service store and port
#   e2e_start seeder                   # registered (-Service) and started with svcctl
#   e2e_rpc seeder add-folder ...      # srvtool rpc against that home's engine
#   e2e_await "the folder is ready" 60 e2e_status_is leech FOLDER 1
#
# Everything a script starts goes through these helpers, and the EXIT trap ends exactly that:
# each started engine through its own service store (svcctl stop --force, which acts on the
# recorded process only), each background program by the pid e2e_spawn recorded; TERM and INT
# take the same way out. Nothing is ended by name. On failure (e2e_fail, or a non-zero exit) the
# trap prints the tail of the tracker's events, of each home's live log (e2e_logview) and of its
# service log; E2E_KEEP=1 keeps the work folder.
#
# Functions
#   e2e_private_network [--pid | --mount] [--all-users] SCRIPT ARGS...
#                                       re-exec SCRIPT inside a new user+network namespace (once),
#                                       bring loopback up; exit 77 where that is not permitted.
#                                       --pid: a process namespace of its own too (a fresh /proc)
#                                       where the system allows one: kestrix ends every
#                                       tarnelupdate of its user at start, which must not reach
#                                       the programs of tests running beside it.
#                                       --all-users: run by the system's root, the namespaces
#                                       come without a user namespace (which would map root
#                                       alone), so every user of the system stays usable;
#                                       elsewhere as without it.
#                                       --mount: a mount namespace of its own too, so that the
#                                       script may mount a small tmpfs as a game disk.
#   e2e_init BIN DIST NAME              work folder E2E_WORK (short, under /tmp: socket paths are
#                                       limited), E2E_BIN, E2E_DIST, the timing file, the trap.
#   e2e_timing SECTION KEY=VALUE...     timing lines for every home (sections [swarmelsrv],
#                                       [swarmelapi], [download], ...); each home's KX_TIMING_FILE
#                                       is written at e2e_start with its own live-log port and gate.
#   e2e_logview NAME                    the home's live log into E2E_WORK/NAME.live.txt (before
#                                       e2e_start); printed on failure.
#   e2e_tracker_start [FAKE-TRACKER ARGS...]
#                                       start testing/fake-tracker on E2E_TRACKER_PORT (7310) and
#                                       E2E_TRACKER_UDP (7311), events in E2E_EVENTS (JSON lines).
#   e2e_tracker_record [HOST]           the Base64 tracker record naming the fake (flag bytes 0:
#                                       peer lists asked for, complete folders announced).
#   e2e_home NAME PORT [XML...]         an install tree E2E_WORK/NAME (DIST linked: kxtool and
#                                       tarnelservice/), its own service store and runtime folder,
#                                       vnet.ini with LOCAL_PORT=SUPERNODE=PORT, a fresh
#                                       p2pconfig.xml (no pid: each engine makes its own node id)
#                                       naming the fake tracker when it runs, and XML fragments
#                                       added as children of <corvane> (e.g. '<options no_disk="1"/>').
#   e2e_dir NAME                        the home's folder; its service is NAME/tarnelservice.
#   e2e_env NAME CMD...                 run CMD with that home's KX_SERVICE_ROOT, XDG_RUNTIME_DIR
#                                       and KX_TIMING_FILE.
#   e2e_svc NAME ARGS...                svcctl against the home's service store.
#   e2e_rpc NAME ARGS...                srvtool rpc against the home's engine (activation starts
#                                       it when it does not run).
#   e2e_kxtool NAME ARGS...             the home's own kxtool (beside it: config.ini, kestrix.dat).
#   e2e_apitool NAME ARGS...            apitool over the home's libswarmelapi.so (the client library
#                                       activates the home's service through its store).
#   e2e_start NAME                      register the service (-Service) once, svcctl start, and
#                                       wait until the engine answers the RPC.
#   e2e_stop NAME                       svcctl stop --wait.
#   e2e_node NAME                       the engine's node id (from its p2pconfig.xml; after start).
#   e2e_status NAME FOLDER              the low byte of the folder's status (rpc status).
#   e2e_status_is NAME FOLDER S         true when that status is S (for e2e_await).
#   e2e_spawn OUTFILE PROGRAM ARGS...   start a program (not a shell function) in the background,
#                                       stdout and stderr to OUTFILE; its pid goes to E2E_PIDS and
#                                       E2E_LAST_PID.
#   e2e_end PID                         end a program e2e_spawn started (before the script ends)
#                                       and drop its pid from E2E_PIDS.
#   e2e_spawn_in NAME OUTFILE PROGRAM ARGS...   the same with the home's environment.
#   e2e_spawn_rpc NAME OUTFILE ARGS...  srvtool rpc ARGS in the background (e.g. progress --watch).
#   e2e_await WHAT SECONDS CMD...       run CMD every 0.1 s until it succeeds; e2e_fail with WHAT
#                                       after SECONDS (scaled by E2E_TIME_SCALE, default 1).
#   e2e_event_count JQ-FILTER           how many events of the fake tracker match the filter.
#   e2e_await_event JQ-FILTER SECONDS   wait for a matching event.
#   e2e_fail MESSAGE                    print MESSAGE and exit 1 (the trap prints the diagnostics).
#   e2e_make_game DIR SEED SPEC...      a game folder, SPEC = path:bytes (random bytes) or
#                                       path:bytes:text (words: the ranges travel compressed).
#   e2e_meta                            the metadata folder name of a game folder.
#   e2e_mount_tmpfs DIR SIZE            a tmpfs of SIZE (mount's size=) on DIR (made when missing),
#                                       lazily unmounted by the trap; needs e2e_private_network
#                                       --mount. Fails when the mount is refused.
#   e2e_quick_timing                    the short waits every script uses (shutdown, tracker
#                                       wakes, download passes); keys set later win.
#   e2e_create DIR                      fstool create on a game folder; sets E2E_CONTENT (its
#                                       ContentId) and E2E_TOTAL (its file bytes).
#   e2e_seed NAME FOLDER DIR            (after e2e_create DIR) add DIR complete to the home's
#                                       engine as FOLDER and wait for its complete announcement.
#   e2e_begin NAME FOLDER DIR TOTAL     fstool plan (mode 9) of the home's empty folder DIR and
#                                       begin its download; sets E2E_MISSING (bytes to fetch).
#   e2e_progress NAME CONTENT FIELD     one field of the progress record (bytes_transferred,
#                                       connections, ...); fails when the call fails.
#   e2e_conninfo NAME FIELD             one field of the engine's connection figures.
#   e2e_pid NAME                        the pid of the home's running engine (svcctl query).
#   e2e_log_text FILE                   a log as UTF-8 lines (the engine's UTF-16 logs converted).
#
# Ports: the fake tracker takes 7310/7311; give each home its own PORT (e.g. 9931, 9932, ...);
# live-log viewers take 61166 upwards, one per home. The namespace is private to the script, so
# fixed ports do not meet tests running beside it.
# Loopback peers count as the local network: a receive rate limit holds them back only in a home
# made with '<options lan_free="0"/>'. A call of e2e_rpc after e2e_stop starts the engine again
# (activation), as the client library would.

E2E_META=a17e3c95d20b4f68e91c7d04b6a25f3e
E2E_TRACKER_PORT=${E2E_TRACKER_PORT:-7310}
E2E_TRACKER_UDP=${E2E_TRACKER_UDP:-7311}
E2E_PIDS=()
E2E_HOMES=()
E2E_STARTED=()
E2E_MOUNTS=()
E2E_TRACKER_PID=
declare -gA E2E_PORT=() E2E_LIVE_PORT=()

e2e_private_network() {
  local pid= users=-r mount=
  while [[ $1 == --* ]]; do
    case $1 in
      --pid) pid=1 ;;
      --mount) mount=1 ;;
      # Only the system's root: inside a user namespace, root is the one uid mapped.
      --all-users) [[ $(id -u) == 0 && $(awk 'NR == 1 { print $3 }' /proc/self/uid_map) == 4294967295 ]] && users= ;;
    esac
    shift
  done
  local script=$1
  shift
  if [[ ${E2E_INSIDE:-} != 1 ]]; then
    unshare $users -n true 2>/dev/null || { echo "no user namespaces: skipped"; exit 77; }
    if [[ -n $pid ]] && unshare $users -npfm --mount-proc true 2>/dev/null; then
      E2E_INSIDE=1 exec unshare $users -npfm --mount-proc bash "$script" "$@"
    fi
    if [[ -n $mount ]]; then
      unshare $users -nm true 2>/dev/null || { echo "no mount namespaces: skipped"; exit 77; }
      E2E_INSIDE=1 exec unshare $users -nm bash "$script" "$@"
    fi
    E2E_INSIDE=1 exec unshare $users -n bash "$script" "$@"
  fi
  ip link set lo up || { echo "loopback cannot be brought up: skipped"; exit 77; }
}

e2e_init() {
  E2E_BIN=${1:?e2e_init BIN DIST NAME}
  E2E_DIST=${2:?e2e_init BIN DIST NAME}
  local name=${3:-e2e}
  E2E_WORK=$(mktemp -d "/tmp/kx${name:0:8}-XXXXXX")
  E2E_EVENTS=$E2E_WORK/events.jsonl
  trap e2e_cleanup EXIT
  # A signal ends the script through the EXIT trap, which stops what it started.
  trap 'exit 143' TERM
  trap 'exit 130' INT
}

# Timing lines by section, shared by every home; each home's file (its KX_TIMING_FILE) is
# written at its start with its own live-log port and gate added.
declare -gA E2E_TIMING=()
e2e_timing() {
  local section=$1
  shift
  local line
  for line in "$@"; do E2E_TIMING[$section]+="$line"$'\n'; done
}

e2e_write_timing() {
  local name=$1 section
  {
    # The home's own lines first: a key the script sets itself comes later and wins.
    printf '[swarmelsrv]\nliveLogPort=%s\nliveLogGate=kx-e2e-%s-%s\n' "${E2E_LIVE_PORT[$name]}" "$name" "$$"
    printf '%s' "${E2E_TIMING[swarmelsrv]:-}"
    for section in "${!E2E_TIMING[@]}"; do
      [[ $section == swarmelsrv ]] || printf '[%s]\n%s' "$section" "${E2E_TIMING[$section]}"
    done
  } >"$E2E_WORK/$name/timing.ini"
}

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# CMD must be a program, not a shell function: the recorded pid is then the program's own.
e2e_spawn() {
  local out=$1
  shift
  "$@" </dev/null >"$out" 2>&1 &
  E2E_LAST_PID=$!
  E2E_PIDS+=("$E2E_LAST_PID")
}

e2e_end() {
  local pid=$1 kept=() p
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  for p in "${E2E_PIDS[@]}"; do [[ $p == "$pid" ]] || kept+=("$p"); done
  E2E_PIDS=("${kept[@]}")
}

e2e_spawn_in() {
  local name=$1 out=$2
  shift 2
  e2e_spawn "$out" env KX_SERVICE_ROOT="$E2E_WORK/$name/services" XDG_RUNTIME_DIR="$E2E_WORK/$name/run" \
    KX_TIMING_FILE="$E2E_WORK/$name/timing.ini" "$@"
}

e2e_spawn_rpc() {
  local name=$1 out=$2
  shift 2
  e2e_spawn_in "$name" "$out" "$E2E_BIN/srvtool" rpc --store "$E2E_WORK/$name/services" "$@"
}

e2e_await() {
  local what=$1 seconds=$2
  shift 2
  local tenths i
  tenths=$(awk -v s="$seconds" -v k="${E2E_TIME_SCALE:-1}" 'BEGIN { printf "%d", s * k * 10 }')
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1 && return 0
  e2e_fail "$what: not within $seconds s"
}

# A line the fake is still writing does not parse and is left for the next look.
e2e_event_count() {
  [[ -f $E2E_EVENTS ]] || { echo 0; return; }
  jq -R -n "[inputs | fromjson? | select($1)] | length" "$E2E_EVENTS" 2>/dev/null || echo 0
}

e2e_has_event() { (($(e2e_event_count "$1") > 0)); }

e2e_await_event() { e2e_await "tracker event $1" "$2" e2e_has_event "$1"; }

e2e_tracker_start() {
  local out=$E2E_WORK/fake-tracker.out
  e2e_spawn "$out" "$E2E_BIN/fake-tracker" --addr 127.0.0.1 --port "$E2E_TRACKER_PORT" \
    --udp-port "$E2E_TRACKER_UDP" --events "$E2E_EVENTS" --quiet "$@"
  E2E_TRACKER_PID=$E2E_LAST_PID
  e2e_await "fake tracker listening ($(cat "$out" 2>/dev/null))" 10 grep -q '^listening' "$out"
}

# Flag bytes 0, 0; the text's length with its terminator; four reserved bytes; the text.
e2e_tracker_record() {
  local text="${1:-127.0.0.1}:$E2E_TRACKER_PORT:$E2E_TRACKER_UDP"
  { printf "\\x00\\x00\\x$(printf %02x $((${#text} + 1)))\\x00\\x00\\x00\\x00\\x00"; printf '%s\0' "$text"; } | base64 -w0
}

e2e_dir() { echo "$E2E_WORK/$1"; }

e2e_home() {
  local name=$1 port=$2
  shift 2
  local h=$E2E_WORK/$name
  [[ -z ${E2E_PORT[$name]:-} ]] || e2e_fail "home $name made twice"
  local other
  for other in "${!E2E_PORT[@]}"; do
    [[ ${E2E_PORT[$other]} != "$port" ]] || e2e_fail "homes $other and $name share port $port"
  done
  mkdir -p "$h/services" "$h/run"
  chmod 700 "$h/run"
  # Programs linked, not copied, where the file system allows (the tree is large); folders and
  # every file a program writes are the home's own.
  cp -al "$E2E_DIST/." "$h/" 2>/dev/null || cp -a "$E2E_DIST/." "$h/"
  mkdir -p "$h/tarnelservice/appdata/conf"
  printf '[NET]\nLOCAL_PORT=%s\nSUPERNODE=%s\n' "$port" "$port" >"$h/tarnelservice/appdata/conf/vnet.ini"
  printf '[ver]\nver=260425\n' >"$h/tarnelservice/appdata/conf/peers.ini"
  local xml='<corvane>'
  [[ -n $E2E_TRACKER_PID ]] && xml+="<tracker><t settings=\"$(e2e_tracker_record)\"/></tracker>"
  local fragment
  for fragment in "$@"; do xml+=$fragment; done
  printf '%s</corvane>' "$xml" >"$h/tarnelservice/appdata/conf/p2pconfig.xml"
  E2E_PORT[$name]=$port
  E2E_LIVE_PORT[$name]=$((61166 + ${#E2E_HOMES[@]}))
  E2E_HOMES+=("$name")
  e2e_write_timing "$name"
}

e2e_env() {
  local h=$E2E_WORK/$1
  shift
  KX_SERVICE_ROOT=$h/services XDG_RUNTIME_DIR=$h/run KX_TIMING_FILE=$h/timing.ini "$@"
}

e2e_svc() {
  local name=$1
  shift
  e2e_env "$name" "$E2E_BIN/svcctl" --root "$E2E_WORK/$name/services" "$@"
}

e2e_rpc() {
  local name=$1
  shift
  e2e_env "$name" "$E2E_BIN/srvtool" rpc --store "$E2E_WORK/$name/services" "$@"
}

# The home's kxtool (its data folder is the home) and the client library of its service.
e2e_kxtool() {
  local name=$1
  shift
  e2e_env "$name" "$E2E_WORK/$name/kxtool" "$@"
}

e2e_apitool() {
  local name=$1
  shift
  e2e_env "$name" "$E2E_BIN/apitool" --lib "$E2E_WORK/$name/tarnelservice/libswarmelapi.so" "$@"
}

e2e_start() {
  local name=$1 h=$E2E_WORK/$1
  e2e_write_timing "$name"
  if [[ ! -e $h/.registered ]]; then
    e2e_env "$name" "$h/tarnelservice/swarmelsrv" -Service || e2e_fail "$name: -Service"
    touch "$h/.registered"
  fi
  e2e_svc "$name" start swarmelsrv >/dev/null || e2e_fail "$name: svcctl start"
  E2E_STARTED+=("$name")
  e2e_await "$name: engine answers" 30 e2e_rpc "$name" last-change
}

e2e_stop() { e2e_svc "$1" stop swarmelsrv --wait --timeout 10000 >/dev/null || e2e_fail "$1: svcctl stop"; }

e2e_node() {
  sed -n 's/.*<corvane[^>]* pid="\([0-9]*\)".*/\1/p' "$E2E_WORK/$1/tarnelservice/appdata/conf/p2pconfig.xml"
}

e2e_status() {
  local out
  out=$(e2e_rpc "$1" status "$2") || return 1
  local word=${out##*status=0x}
  echo $((16#${word:6:2}))
}

e2e_status_is() {
  local s
  s=$(e2e_status "$1" "$2") || return 1
  [[ $s == "$3" ]]
}

e2e_make_game() {
  local dir=$1 seed=$2
  shift 2
  python3 - "$dir" "$seed" "$@" <<'PY'
import os, random, sys
root, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
for spec in sys.argv[3:]:
    path, size, *kind = spec.split(":")
    size = int(size)
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    if kind == ["text"]:
        words = [bytes(rng.choice(b"abcdefgh") for _ in range(rng.randrange(2, 9))) for _ in range(64)]
        data = bytearray()
        while len(data) < size:
            data += rng.choice(words) + b" "
        data = bytes(data[:size])
    else:
        data = rng.randbytes(size)
    with open(full, "wb") as f:
        f.write(data)
PY
}

e2e_meta() { echo "$E2E_META"; }

e2e_mount_tmpfs() {
  local dir=$1 size=$2
  mkdir -p "$dir"
  mount -t tmpfs -o "size=$size" tmpfs "$dir" || return 1
  E2E_MOUNTS+=("$dir")
}

# The home's live log (download, server and tracker channels) into E2E_WORK/NAME.live.txt,
# through srvtool logview on the home's own port and gate; start it before e2e_start.
e2e_logview() {
  local name=$1 out=$E2E_WORK/$1.live.txt
  e2e_spawn_in "$name" "$out" "$E2E_BIN/srvtool" logview --gate "kx-e2e-$name-$$" --port "${E2E_LIVE_PORT[$name]}"
  e2e_await "$name: live-log viewer listening" 10 grep -q '^listening' "$out"
}

# A log file as UTF-8 lines: the engine's logs are UTF-16 behind their byte-order mark,
# kestrix's own are UTF-8 already.
e2e_log_text() {
  if [[ $(head -c 2 "$1" | od -An -tx1 | tr -d ' \n') == fffe ]]; then
    iconv -f UTF-16 -t UTF-8 "$1" 2>/dev/null | tr -d '\r'
  else
    tr -d '\r' <"$1"
  fi
}

e2e_diagnostics() {
  [[ -n ${E2E_WORK:-} && -d $E2E_WORK ]] || return 0
  if [[ -f $E2E_EVENTS ]]; then
    echo "--- tracker events (last 30)" >&2
    tail -n 30 "$E2E_EVENTS" | cut -c1-300 >&2
  fi
  local name f
  for name in "${E2E_HOMES[@]}"; do
    if [[ -f $E2E_WORK/$name.live.txt ]]; then
      echo "--- $name: live log (last ${E2E_LOG_LINES:-40} lines)" >&2
      tail -n "${E2E_LOG_LINES:-40}" "$E2E_WORK/$name.live.txt" >&2
    fi
    for f in "$E2E_WORK/$name"/tarnelservice/appdata/temp/*.log "$E2E_WORK/$name"/tarnelservice/*.log \
      "$E2E_WORK/$name"/log/*.log; do
      [[ -f $f ]] || continue
      echo "--- $name: $(basename "$f") (last 40 lines)" >&2
      e2e_log_text "$f" | tail -n 40 >&2
    done
  done
}

e2e_cleanup() {
  local rc=$?
  set +e
  ((rc == 0)) || e2e_diagnostics
  local name pid dir
  for name in "${E2E_STARTED[@]}"; do
    e2e_svc "$name" stop swarmelsrv --wait --timeout 5000 --force >/dev/null 2>&1
  done
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  for dir in "${E2E_MOUNTS[@]}"; do
    umount -l "$dir" 2>/dev/null
  done
  if [[ ${E2E_KEEP:-} == 1 ]]; then
    echo "kept $E2E_WORK" >&2
  elif [[ -n ${E2E_WORK:-} ]]; then
    rm -rf "$E2E_WORK"
  fi
  exit "$rc"
}

e2e_quick_timing() {
  e2e_timing swarmelsrv shutdownTimeoutMs=200 shutdownPauseMs=50 linkStatePollMs=10 trackerWakeMs=100 \
    goodbyeWaitMs=50 registrationRetryMs=20 announceIntervalUnitMs=20 forcedPassMs=1000 \
    downloadWaitMs=100 passIntervalMs=100 retryStepMs=1000
}

e2e_create() {
  local dir=$1 out
  out=$("$E2E_BIN/fstool" create "$dir" --time "$(date +%s)") || e2e_fail "fstool create $dir: $out"
  E2E_CONTENT=$(head -c 32 <<<"$out")
  [[ $E2E_CONTENT =~ ^[0-9a-fA-F]{32}$ ]] || e2e_fail "fstool create printed no ContentId: $out"
  E2E_TOTAL=$(find "$dir" -path "$dir/$E2E_META" -prune -o -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
}

# The leecher learns the seeder only from the peer list of its own announcement, so a script
# waits for the seeder's complete announcement (type 3, argument 1) before adding the folder.
e2e_seed() {
  local name=$1 folder=$2 dir=$3 out
  out=$(e2e_rpc "$name" add-folder "$folder" "$E2E_CONTENT" "$dir" --total "$E2E_TOTAL") ||
    e2e_fail "$name add-folder: $out"
  e2e_status_is "$name" "$folder" 4 || e2e_fail "$name: the folder $folder is not complete"
  e2e_await_event ".node == $(e2e_node "$name") and .type == 3 and .argument == 1 and \
([.ids[] | ascii_downcase] | index(\"${E2E_CONTENT,,}\"))" 30
}

e2e_begin() {
  local name=$1 folder=$2 dir=$3 total=$4 out
  out=$("$E2E_BIN/fstool" plan "$dir" --mode 9) || e2e_fail "fstool plan: $out"
  grep -q '^result=0$' <<<"$out" || e2e_fail "fstool plan: $out"
  E2E_MISSING=$(sed -n 's/^下载=//p' <<<"$out")
  [[ $E2E_MISSING =~ ^[0-9]+$ ]] || e2e_fail "fstool plan: $out"
  out=$(e2e_rpc "$name" begin "$folder" --total "$total" --update "$E2E_MISSING" --mode 9) || e2e_fail "$name begin: $out"
}

e2e_progress() {
  local out
  out=$(e2e_rpc "$1" progress "$2") || return 1
  sed -n "s/.*[ ]$3=\([0-9]*\).*/\1/p" <<<" $out" | head -n 1
}

e2e_conninfo() {
  local out
  out=$(e2e_rpc "$1" conninfo) || return 1
  sed -n "s/.*[ ]$2=\([0-9]*\).*/\1/p" <<<" ${out//$'\n'/ }" | head -n 1
}

e2e_pid() { e2e_svc "$1" query swarmelsrv | sed -n 's/.* pid \([0-9]*\).*/\1/p'; }
