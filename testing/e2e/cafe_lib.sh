# The café day over lib.sh and download_lib.sh: the program kestrix in the home "cafe", the
# game-menu manager of this PC as fakes, and the evidence each phase prints. Sourced by
# scripts/run.d/40-cafe-day.sh after lib.sh, before e2e_private_network.
#
#   cafe_require_program             false (said) when build/dist holds no kestrix yet
#   cafe_adapter                     a connected café adapter (veth) in the private network: the
#                                    game-menu server at 127.0.0.1 then counts as this PC
#   cafe_disk                        game disk D (CAFE_DISK) through dl_init
#   cafe_make_v2 DIR                 its version 2: one file changed, one removed, one added
#   cafe_update_amount BYTES         the run's update amount (its task line), below BYTES
#   cafe_catalogue VER TORRENT DIR   the cloud catalogue (5,000 games kept, ten of them added in
#                                    the last weeks, 8006 at idcver VER) served on
#                                    127.0.0.1:CAFE_CATALOGUE_PORT
#   cafe_gamemenu                    the manager's foreign service record and its fakes (game
#                                    database 12001, server database 13001, menu server 12000,
#                                    external tables 12200), their databases in E2E_WORK/gm
#   cafe_gm_user                     the game-menu side's user: run by the system's root, the
#                                    user of uid 65534 (through setpriv), which config.ini then
#                                    admits to the command port ([cmdport] users); otherwise
#                                    kestrix's own user. CAFE_GM_USER (empty: kestrix's own)
#   cafe_config                      the home's config.ini
#   cafe_start / cafe_stop           kestrix of the home started (CAFE_PID) / ended by SIGTERM,
#                                    its exit status 0 required
#   cafe_wait_log WHAT TEXT          waits for a line of the run's log holding TEXT
#   cafe_wait_full_page              waits for the all-games page to show the whole catalogue;
#                                    CAFE_PAGE_ROWS, CAFE_PAGE_SECONDS (from the start)
#   cafe_wait_recent_page            waits for the recently-added page to show rows
#   cafe_gm ARGS...                  kxtool gm 127.0.0.1 34567 ARGS (the command port), as the
#                                    game-menu side's user
#   cafe_watch_download GID SECONDS  one line of state, percent and speed per tick until the
#                                    game's row reads 1; CAFE_DOWNLOAD_TIME (from the request),
#                                    CAFE_TASK_TIME (the task's lines), CAFE_TRANSFER_TIME (the
#                                    task's transfer phase, first bytes to every byte there)
#   cafe_row / cafe_row_line         the game's "status|svrver|gsvrpath" / its evidence line
#   cafe_await_row WHAT RE SECONDS   waits until the row matches the extended regex RE
#   cafe_diff SEED GAME              diff -r without the metadata folder, empty or e2e_fail
#   cafe_gamemenu_rows GID           the game's row in the game-menu manager's game database
#   cafe_ask_removal GID             a tTemp2 row (flag 1) at the external tables
#   cafe_external SQL                a query of the external tables
#   cafe_shot NAME                   the pages' pictures into SHOTS/NAME (kestrix-ipc shot)
#   cafe_vmhwm                       kestrix's peak resident size so far into CAFE_VMHWM_KB
#   cafe_exit_lines                  the end lines of the last run, in order
#   cafe_md5_time DIR                md5sum's time over the game's files (the download's anchor)
#   cafe_figures / cafe_leftovers    the day's figures; no kestrix of the run left
# Waits: CAFE_DOWNLOAD_SECONDS, CAFE_REMOVAL_SECONDS (scaled by E2E_TIME_SCALE); CAFE_TICK is
# the progress period (1 s).

source "$(dirname "${BASH_SOURCE[0]}")/download_lib.sh"

CAFE_ADAPTER_IP=192.0.2.10
CAFE_CATALOGUE_PORT=18080
CAFE_DOWNLOAD_SECONDS=${CAFE_DOWNLOAD_SECONDS:-300}
CAFE_REMOVAL_SECONDS=${CAFE_REMOVAL_SECONDS:-120}
CAFE_TICK=${CAFE_TICK:-1}
CAFE_PID=
CAFE_RUNS=0
CAFE_VMHWM_KB=0
CAFE_DESKTOP_RUNTIME=${XDG_RUNTIME_DIR:-}
CAFE_GM_USER=
CAFE_GM_AS=()

cafe_require_program() {
  [[ -x $E2E_DIST/kestrix ]] && return 0
  echo "== café day: build/dist holds no program kestrix yet; the day is not shown"
  [[ ${CAFE_TEST:-} == 1 ]] && exit 77
  return 1
}

cafe_adapter() {
  ip link add kxcafe0 type veth peer name kxcafe1 &&
    ip addr add "$CAFE_ADAPTER_IP/24" dev kxcafe0 &&
    ip link set kxcafe0 up && ip link set kxcafe1 up || e2e_fail "no café adapter in the private network"
}

cafe_disk() {
  dl_init
  CAFE_DISK=$DL_DISK
}


cafe_make_v2() {
  local dir=$1
  e2e_make_game "$dir" 12 patch.tmp:262144 levels/map300.txt:40000:text
  dd if="$dir/patch.tmp" of="$dir/data/pack07.dat" bs=32768 seek=20 conv=notrunc status=none
  rm "$dir/patch.tmp" "$dir/data/maps/map010.txt"
  echo "   changed data/pack07.dat, removed data/maps/map010.txt, added levels/map300.txt"
}


# The amount the run's update fetched, from its task line ("update total: <MB>MB"), against
# the game's size in bytes.
cafe_update_amount() {
  local mb
  mb=$(cafe_run_log | sed -n 's/.*download complete, update total: \([0-9.]*\)MB.*/\1/p' | tail -1)
  echo "   bytes fetched for the update: $(awk -v m="$mb" 'BEGIN { printf "%.0f", m * 1048576 }') of the game's $1"
  awk -v m="$mb" -v b="$1" 'BEGIN { exit !(m * 1048576 < b) }' || e2e_fail "the update fetched the whole game"
}

cafe_catalogue() {
  local version=$1 torrent=$2 seed=$3
  local dir=$E2E_WORK/catalogue$version
  mkdir -p "$dir"
  # 5,552 generated games and 8006: of these 5,553 the seed withdraws 553, so 5,000 are kept.
  # Ten games added in the last weeks: the recently-added page has rows.
  python3 "$(dirname "${BASH_SOURCE[0]}")/../catalogue/gen_catalogue.py" "$dir/list.xml" --games 5552 \
    --version $((10 + version)) --zip "$dir/list.zip" --recent 10 --now "$(date +%s)" \
    --game "gid=8006,name=game8006,gpath=game8006,torrent=$torrent,idcver=$version,gsize=$(dl_bytes "$seed")" \
    >/dev/null || e2e_fail "gen_catalogue.py"
  dl_fake_catalogue "$dir" $((10 + version)) "$CAFE_CATALOGUE_PORT"
  CAFE_CATALOGUE_URL=http://127.0.0.1:$CAFE_CATALOGUE_PORT/
  echo "   catalogue document version $((10 + version)): $(grep -c '<game ' "$dir/list.xml") games," \
    "$(grep -cvE '<game [^>]*D="0"' <(grep '<game ' "$dir/list.xml")) of them withdrawn; 8006 at version $version"
}

cafe_fake_gamemenu() {
  local name=$1 port=$2
  shift 2
  local out=$E2E_WORK/gm/$name
  e2e_spawn "$out.out" "$E2E_BIN/fake-gamemenu" --addr 127.0.0.1 --port "$port" --port-file "$out.port" --quiet "$@"
  e2e_await "fake $name listening" 10 test -s "$out.port"
}

cafe_gamemenu() {
  local gm=$E2E_WORK/gm schemas
  schemas=$(dirname "${BASH_SOURCE[0]}")/../fake-gamemenu/schemas
  mkdir -p "$gm/config"
  printf '[config]\nserverip=127.0.0.1\n' >"$gm/config/config.ini"
  e2e_svc cafe create trovgamemgr64 --bin "$gm/trovgamemgr64" --foreign --state 4 >/dev/null ||
    e2e_fail "the game-menu manager's record"
  # This PC is the café's only server: its address as the integer of its in-memory bytes.
  { cat "$schemas/serverdb.sql"; echo "insert into tServerIpMng values(16777343,1);"; } >"$gm/serverdb.sql"
  cafe_fake_gamemenu gamedb 12001 --sql "$schemas/gamedb.sql" --db "$gm/gamedb.sqlite"
  cafe_fake_gamemenu serverdb 13001 --sql "$gm/serverdb.sql"
  cafe_fake_gamemenu menu 12000
  cafe_fake_gamemenu external 12200 --sql "$schemas/external.sql" --db "$gm/external.sqlite"
}

cafe_sqlite() {
  python3 - "$1" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=60)  # the fake writes the file meanwhile; fsync is slow on a busy disk
for row in db.execute(sys.argv[2]):
    print("|".join("" if v is None else str(v) for v in row))
db.commit()
PY
}

cafe_external() { cafe_sqlite "$E2E_WORK/gm/external.sqlite" "$1"; }

cafe_gamemenu_row() { cafe_sqlite "$E2E_WORK/gm/gamedb.sqlite" "select GID, gname, downpath, downver from tGameList where GID=$1"; }
cafe_gamemenu_has() { [[ -n $(cafe_gamemenu_row "$1") ]]; }

cafe_gamemenu_rows() {
  e2e_await "a row of $1 at the game-menu manager" 30 cafe_gamemenu_has "$1"
  echo "   game-menu manager's tGameList (GID|gname|downpath|downver): $(cafe_gamemenu_row "$1")"
}

cafe_ask_removal() {
  cafe_external "insert into tTemp2(gid, flag) values($1, 1)" >/dev/null || e2e_fail "no tTemp2 row added"
  echo "   tTemp2 row added (gid,flag): $1,1"
}

cafe_temp2_empty() { [[ $(cafe_external "select count(*) from tTemp2") == 0 ]]; }

# A game-menu manager runs under its own service account; the day's stands in as uid 65534 where
# the day can switch users (run by root with every user kept: e2e_private_network --all-users)
# and that user may run the build's kxtool.
cafe_gm_user() {
  CAFE_GM_USER=
  CAFE_GM_AS=()
  local name rc=0
  name=$(getent passwd 65534 | cut -d: -f1) || true
  [[ $(id -u) == 0 && -n $name ]] || return 0
  # Exit status 2 is kxtool's usage answer: the program ran as that user.
  setpriv --reuid=65534 --regid=65534 --clear-groups "$E2E_BIN/kxtool" gm >/dev/null 2>&1 || rc=$?
  ((rc == 2)) || return 0
  CAFE_GM_USER=$name
  CAFE_GM_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
}

cafe_config() {
  # Written anew, never through a link the home shares with build/dist.
  rm -f "$(e2e_dir cafe)/config.ini"
  cat >"$(e2e_dir cafe)/config.ini" <<INI
[config]
szUrl=${CAFE_CATALOGUE_URL}login/checkVersion
Plurl=${CAFE_CATALOGUE_URL}xml/
disk=D
tasks=1
diskleft=0
[TRACK]
swarmeltrack=127.0.0.1
[drives]
D=$CAFE_DISK
INI
  [[ -z $CAFE_GM_USER ]] || printf '[cmdport]\nusers=%s\n' "$CAFE_GM_USER" >>"$(e2e_dir cafe)/config.ini"
}

# Headless runs draw offscreen; a desktop's display is reached from inside the private network
# through its socket path (the home's own runtime folder hides the desktop's).
cafe_display_env() {
  CAFE_ENV=()
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    CAFE_ENV+=(QT_QPA_PLATFORM=offscreen)
  elif [[ -n ${WAYLAND_DISPLAY:-} && $WAYLAND_DISPLAY != /* && -n ${CAFE_DESKTOP_RUNTIME:-} ]]; then
    CAFE_ENV+=(WAYLAND_DISPLAY="$CAFE_DESKTOP_RUNTIME/$WAYLAND_DISPLAY")
  fi
}

cafe_headless() { [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; }

cafe_log() {
  local f
  for f in "$(e2e_dir cafe)"/log/kestrix_*.log; do [[ -f $f ]] && { echo "$f"; return 0; }; done
  return 0
}

cafe_log_lines() { local f; f=$(cafe_log); [[ -n $f ]] && wc -l <"$f" || echo 0; }

cafe_start() {
  cafe_display_env
  CAFE_LOG_FROM=$(($(cafe_log_lines) + 1))
  CAFE_T0=$(date +%s.%N)
  local here=$PWD
  cd "$(e2e_dir cafe)"
  e2e_spawn_in cafe "$E2E_WORK/cafe.run$((CAFE_RUNS + 1)).out" env "${CAFE_ENV[@]}" ./kestrix
  cd "$here"
  CAFE_PID=$E2E_LAST_PID
  CAFE_RUNS=$((CAFE_RUNS + 1))
  echo "   kestrix started (pid $CAFE_PID)"
}

# The lines of the current run's log (from where it began), CR removed.
cafe_run_log() {
  local f
  f=$(cafe_log)
  [[ -n $f ]] || return 0
  tail -n +"$CAFE_LOG_FROM" "$f" | tr -d '\r'
}

cafe_log_has() { cafe_run_log | grep -qF -- "$1"; }

cafe_wait_log() {
  e2e_await "kestrix: $1" "${3:-30}" cafe_log_has "$2"
  echo "   log: $(cafe_run_log | grep -F -- "$2" | head -1 | cut -c1-160)"
}

cafe_page_rows() { cafe_run_log | sed -n 's/.*all games page: \([0-9]*\) games.*/\1/p' | tail -1; }

cafe_page_full() {
  local rows
  rows=$(cafe_page_rows)
  [[ -n $rows ]] && ((rows >= 5000))
}

cafe_wait_full_page() {
  e2e_await "the all-games page filled" 60 cafe_page_full
  local line stamp
  line=$(cafe_run_log | grep -m1 -E 'all games page: [0-9]{4,} games')
  CAFE_PAGE_ROWS=$(cafe_page_rows)
  stamp=$(sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p' <<<"$line")
  CAFE_PAGE_SECONDS=$(awk -v a="$(date -d "$stamp" +%s.%N)" -v b="$CAFE_T0" 'BEGIN { printf "%.2f", a - b }')
}

cafe_recent_rows() { cafe_run_log | sed -n 's/.*recently added page: \([0-9]*\) games.*/\1/p' | tail -1; }

cafe_recent_shown() {
  local rows
  rows=$(cafe_recent_rows)
  [[ -n $rows ]] && ((rows > 0))
}

cafe_wait_recent_page() {
  e2e_await "the recently-added page filled" 30 cafe_recent_shown
  echo "   recently-added page: $(cafe_recent_rows) games added within 90 days"
}

# Seconds between the first line of the run's log holding FROM and the first after it holding TO.
cafe_log_span() {
  local a b
  a=$(cafe_run_log | grep -m1 -F -- "$1" | sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p')
  b=$(cafe_run_log | awk -v f="$1" -v t="$2" 'index($0, f) { on = 1 } on && index($0, t) { print; exit }' |
    sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p')
  [[ -n $a && -n $b ]] || { echo "?"; return 0; }
  awk -v a="$(date -d "$a" +%s.%N)" -v b="$(date -d "$b" +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}

cafe_gm() {
  if [[ -n $CAFE_GM_USER ]]; then
    "${CAFE_GM_AS[@]}" "$E2E_BIN/kxtool" gm 127.0.0.1 34567 "$@"
  else
    e2e_kxtool cafe gm 127.0.0.1 34567 "$@"
  fi
}

cafe_row() { e2e_kxtool cafe db query "select status,svrver,gsvrpath from tGameList where gid=${1:-8006}"; }

cafe_row_is() { [[ $(cafe_row) == "$1" ]]; }
cafe_row_matches() { [[ $(cafe_row) =~ $1 ]]; }

cafe_row_line() { echo "   tGameList row (status|svrver|gsvrpath): $(cafe_row)"; }

cafe_await_row() { e2e_await "$1" "$3" cafe_row_matches "$2"; }

cafe_diff() {
  diff -r -x "$DL_META" "$1" "$2" || e2e_fail "the game folder differs from the seed"
  echo "   diff -r of seed and D:\\mydepot\\game8006\\ (metadata folder excluded): empty"
}

# The row is looked at every 0.1 s (the download time's resolution), the progress printed
# every CAFE_TICK seconds.
cafe_watch_download() {
  local gid=$1 seconds=$2 t0 now line next=0 i tenths
  t0=$(date +%s.%N)
  tenths=$(awk -v s="$seconds" -v k="${E2E_TIME_SCALE:-1}" 'BEGIN { printf "%d", s * k * 10 }')
  for ((i = 0; i < tenths; i++)); do
    now=$(date +%s.%N)
    if cafe_row_is "1|1|D:\\mydepot\\game$gid\\"; then
      CAFE_DOWNLOAD_TIME=$(awk -v a="$now" -v b="$t0" 'BEGIN { printf "%.2f", a - b }')
      echo "   downloaded in $CAFE_DOWNLOAD_TIME s (from the request on the command port until the row read 1)"
      CAFE_TASK_TIME=$(cafe_log_span "[$gid:game$gid] start download" "download complete, update total:")
      echo "   the task ran $CAFE_TASK_TIME s (its lines \"start download\" to \"download complete\")"
      CAFE_TRANSFER_TIME=$(cafe_run_log | sed -n "s/.*\[$gid:game$gid\]:* transfer done: .* in \([0-9]*\) ms from .*/\1/p" |
        tail -n 1 | awk '{ printf "%.2f", $1 / 1000 }')
      [[ -n $CAFE_TRANSFER_TIME ]] || CAFE_TRANSFER_TIME="?"
      echo "   its transfer phase took $CAFE_TRANSFER_TIME s (from the first bytes to every byte there)"
      return 0
    fi
    if awk -v a="$now" -v b="$next" 'BEGIN { exit !(a >= b) }'; then
      next=$(awk -v a="$now" -v t="$CAFE_TICK" 'BEGIN { printf "%.3f", a + t }')
      line=$(cafe_gm 3 1 "$gid" 2>/dev/null |
        awk -v g="$gid" '$1 == g { printf "state %s, %s%%, %.0f KB/s, %s of %s bytes", $7, $8, $2 / 1024, $6, $5 }')
      [[ -n $line ]] && echo "   $line"
    fi
    sleep 0.1
  done
  e2e_fail "8006 not downloaded within $seconds s (row $(cafe_row))"
}

cafe_shot() {
  local dir=$SHOTS/$1 out
  out=$(e2e_env cafe "$E2E_BIN/kestrix-ipc" shot "$dir" --timeout-ms 30000 2>&1) || e2e_fail "pictures: $out"
  echo "   pictures: $out"
}

cafe_vmhwm() {
  local kb
  kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$CAFE_PID/status" 2>/dev/null || echo 0)
  ((kb > CAFE_VMHWM_KB)) && CAFE_VMHWM_KB=$kb
  echo "   kestrix VmHWM: $((kb / 1024)) MB"
}

cafe_forget_pid() {
  local kept=() p
  for p in "${E2E_PIDS[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
  E2E_PIDS=("${kept[@]}")
}

cafe_stop() {
  kill -0 "$CAFE_PID" 2>/dev/null && kill -TERM "$CAFE_PID"
  local rc=0
  wait "$CAFE_PID" || rc=$?
  cafe_forget_pid "$CAFE_PID"
  ((rc == 0)) || e2e_fail "kestrix ended with status $rc"
  echo "   kestrix exit status 0"
}

# The window stays until the administrator chooses 退出 (with a display, outside the CTest).
cafe_stay_on_desktop() {
  cafe_headless && return 0
  [[ ${CAFE_TEST:-} == 1 ]] && return 0
  echo "   the window stays on the desktop: choose 退出 in its tray menu (or press Ctrl-C here)"
  local rc=0
  wait "$CAFE_PID" || rc=$?
  cafe_forget_pid "$CAFE_PID"
  ((rc == 0)) || e2e_fail "kestrix ended with status $rc"
  echo "   kestrix exit status 0"
}

cafe_exit_lines() {
  local lines
  lines=$(cafe_run_log | sed -n '/signal 15\|Close app from menu/,$p' | sed 's/^\[[^]]*\] *//')
  grep -qxF -- "[info] Close app from menu" <<<"$lines" || grep -qF "Close app from menu" <<<"$lines" ||
    e2e_fail "no \"Close app from menu\" in the run's log"
  sed 's/^/   end: /' <<<"$lines"
}

# md5sum of the game's files (its metadata folder left out), warm from the download: the anchor
# of the download time. CAFE_MD5_TIME, CAFE_GAME_BYTES.
cafe_md5_time() {
  CAFE_GAME_BYTES=$(dl_bytes "$1")
  CAFE_MD5_TIME=$(
    TIMEFORMAT=%R
    { time (find "$1" -path "$1/$DL_META" -prune -o -type f -print0 | xargs -0 md5sum >/dev/null); } 2>&1
  )
  echo "   md5sum of the game's files: $CAFE_MD5_TIME s"
}

# "ok" or "BELOW TARGET" for an awk condition over the figures.
cafe_verdict() { awk "BEGIN { exit !($1) }" && echo ok || echo "BELOW TARGET"; }

# The download's goal is on its transfer phase; the task's whole time is printed beside it, as it
# also holds the fixed waits before the first bytes (the dispatch tick, the tracker's answer, the
# torrent and the planning), which are the same for a game of any size.
cafe_figures() {
  local ratio task_ratio mb
  ratio=$(awk -v t="$CAFE_TRANSFER_TIME" -v m="$CAFE_MD5_TIME" 'BEGIN { printf "%.2f", (m > 0 ? t / m : 0) }')
  task_ratio=$(awk -v t="$CAFE_TASK_TIME" -v m="$CAFE_MD5_TIME" 'BEGIN { printf "%.1f", (m > 0 ? t / m : 0) }')
  mb=$((CAFE_VMHWM_KB / 1024))
  echo "kestrix VmHWM with 5,000 games on its pages: $mb MB (goal under 150 MB) $(cafe_verdict "$mb < 150")"
  echo "start to a full all-games page: $CAFE_PAGE_SECONDS s (goal under 3 s) $(cafe_verdict "$CAFE_PAGE_SECONDS < 3")"
  echo "download of 8006 ($CAFE_GAME_BYTES bytes): transfer phase $CAFE_TRANSFER_TIME s (first bytes to every byte there);" \
    "md5sum of the same files: $CAFE_MD5_TIME s; transfer/md5sum ${ratio}x (goal at most 1.5x)" \
    "$(cafe_verdict "$ratio > 0 && $ratio <= 1.5")"
  echo "   the whole task $CAFE_TASK_TIME s (task/md5sum ${task_ratio}x), $CAFE_DOWNLOAD_TIME s from the request on the command port"
}

cafe_leftovers() {
  kill -0 "$CAFE_PID" 2>/dev/null && e2e_fail "kestrix $CAFE_PID still runs"
  echo "no kestrix of the run is left; the trap ends the engines and fakes it started, by their ids"
}
