# The download road over lib.sh: a seeder home holds games and seeds them; the downloader home
# "leech" reads the catalogue from the fake cloud service and downloads into its game disk D, a
# folder of the work area mapped in its config.ini. Sourced after lib.sh, once e2e_init ran.
#
#   dl_quick_timing                  the short waits of the download road: e2e_quick_timing, the
#                                    client library's and the download manager's polls
#   dl_init                          DL_DISK, DL_META; KX_FREE_BYTES (said) when the disk lacks room
#   dl_seed DIR GID [TIME]           the seeder indexes DIR as game GID (apitool create-torrent,
#                                    the image dated TIME, default now, as the cloud's images
#                                    are) and announces it complete; prints the torrent string
#   dl_bytes DIR                     the bytes of a game folder, its metadata folder left out
#   dl_make_game_256 DIR             the 256 MiB game of `make run` (seed 11): a 48 MiB program,
#                                    64 packs of about 3 MiB and 200 text maps
#   dl_catalogue VERSION SPEC...     a catalogue of document version VERSION holding 20 generated
#                                    games and each SPEC (gen_catalogue.py --game text), served by a
#                                    fresh fake catalogue service and merged by the leech's kxtool
#   dl_fake_catalogue DIR VERSION PORT   the fake catalogue service serving DIR/list.zip as document
#                                    VERSION on PORT (0: a free one; the port in DIR/port), in
#                                    place of the one started before
#   dl_row GID                       "status|svrver|gsvrpath" of the game in the leech's database
#   dl_download OUT ARGS...          the leech's kxtool download ARGS, output to OUT, bounded
#   dl_task_run OUT GID              the leech's kxtool task run GID, output to OUT, bounded
#   dl_check_game WHAT SEED GID VER  the game folder equals SEED (metadata folder kept), its row
#                                    reads 1|VER|D:\mydepot\game<GID>\, the leech's engine holds it
#                                    complete
#   dl_sent                          the seeder's bytes sent
# DL_CONFIG_EXTRA holds lines added to the leech's config.ini.

dl_quick_timing() {
  e2e_quick_timing
  e2e_timing swarmelapi activation_retry_ms=50 readiness_poll_ms=50 stop_poll_ms=20 after_stopped_ms=20
  e2e_timing download dispatch_tick_ms=100 service_start_poll_ms=20 service_stop_poll_ms=20 poll_interval_ms=50
}

dl_init() {
  DL_DISK=$E2E_WORK/D
  DL_META=$(e2e_meta)
  DL_CATALOGUE_PID=
  mkdir -p "$DL_DISK"
  # kxtool wants 10 GiB free on the game disk, the planning the game's size and about 4.6 GiB
  # more: a machine without them answers through the free-space seam.
  local avail
  avail=$(df --output=avail -B1 "$DL_DISK" | tail -n 1 | tr -d ' ')
  if ((avail < 16 * 1073741824)); then
    export KX_FREE_BYTES=$((64 * 1073741824))
    echo "only $avail bytes free under $DL_DISK: free space answered as KX_FREE_BYTES=$KX_FREE_BYTES"
  fi
}

dl_make_game_256() {
  local specs=(bin/game:50343977) i
  for i in $(seq -w 0 63); do specs+=("data/pack$i.dat:$((3145728 + 977 * 10#$i))"); done
  for i in $(seq -w 0 199); do specs+=("data/maps/map$i.txt:$((1 + 199 * 10#$i)):text"); done
  e2e_make_game "$1" 11 "${specs[@]}"
}

dl_bytes() { find "$1" -path "$1/$DL_META" -prune -o -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

dl_seed() {
  local out string
  # Dated like the cloud's images: the time stamp in the string and in the image itself.
  out=$(e2e_apitool seeder create-torrent "$1" "$2" --time "${3:-$(date +%s)}" --use-time 1) ||
    e2e_fail "create-torrent $2: $out"
  string=$(grep -E "^$2-[0-9]+-[0-9a-fA-F]{32}\$" <<<"$out") || e2e_fail "create-torrent printed no string: $out"
  e2e_apitool seeder status "$2" | grep -q '(status 4,' || e2e_fail "the seed of $2 is not complete"
  local content=${string##*-}
  e2e_await_event ".type == 3 and .argument == 1 and ([.ids[] | ascii_downcase] | index(\"${content,,}\"))" 30
  echo "$string"
}

# Written anew, never through a link a home may share with build/dist.
dl_config() {
  rm -f "$(e2e_dir leech)/config.ini"
  cat >"$(e2e_dir leech)/config.ini" <<INI
[config]
szUrl=http://127.0.0.1:$1/login/checkVersion
Plurl=http://127.0.0.1:$1/xml/
disk=D
tasks=1
notwd=1
diskleft=0
${DL_CONFIG_EXTRA:-}
[drives]
D=$DL_DISK
INI
}

dl_catalogue() {
  local version=$1
  shift
  local dir=$E2E_WORK/catalogue$version spec
  local args=()
  for spec in "$@"; do args+=(--game "$spec"); done
  mkdir -p "$dir"
  python3 "$(dirname "${BASH_SOURCE[0]}")/../catalogue/gen_catalogue.py" "$dir/list.xml" --games 20 \
    --version "$version" --zip "$dir/list.zip" "${args[@]}" >/dev/null || e2e_fail "gen_catalogue.py"
  dl_fake_catalogue "$dir" "$version" 0
  dl_config "$(cat "$dir/port")"
  e2e_kxtool leech sync-once >"$dir/sync.out" 2>&1 || e2e_fail "sync-once: $(tail -n 5 "$dir/sync.out")"
}

dl_fake_catalogue() {
  local dir=$1 version=$2 port=$3
  if [[ -n ${DL_CATALOGUE_PID:-} ]]; then e2e_end "$DL_CATALOGUE_PID"; fi
  rm -f "$dir/port"
  e2e_spawn "$dir/fake.out" "$E2E_BIN/fake-catalogue" --addr 127.0.0.1 --port "$port" --port-file "$dir/port" \
    --quiet --version-reply "flag=0&file=game_info_list.zip&version=$version" --file /xml/game_info_list.zip "$dir/list.zip"
  DL_CATALOGUE_PID=$E2E_LAST_PID
  e2e_await "fake catalogue listening" 10 test -s "$dir/port"
}

dl_row() { e2e_kxtool leech db query "select status,svrver,gsvrpath from tGameList where gid=$1"; }

dl_bounded() {
  local out=$1
  shift
  e2e_env leech timeout -k 5 "$((${DL_SECONDS:-120} * ${E2E_TIME_SCALE:-1}))" "$(e2e_dir leech)/kxtool" "$@" >"$out" 2>&1
}

# The manager registers and starts the leech's service itself: the trap stops it all the same.
dl_download() {
  [[ " ${E2E_STARTED[*]} " == *" leech "* ]] || E2E_STARTED+=(leech)
  local out=$1
  shift
  dl_bounded "$out" download "$@"
}

dl_task_run() { dl_bounded "$1" task run "$2"; }

dl_check_game() {
  local what=$1 seed=$2 gid=$3 version=$4
  local game=$DL_DISK/mydepot/game$gid
  diff -r -x "$DL_META" "$seed" "$game" || e2e_fail "$what: the game folder differs from the seed"
  [[ -f $game/$DL_META/$DL_META.tor ]] || e2e_fail "$what: the metadata folder is gone"
  [[ $(dl_row "$gid") == "1|$version|D:\\mydepot\\game$gid\\" ]] || e2e_fail "$what: row $(dl_row "$gid")"
  local out
  out=$(e2e_apitool leech enum --all) || e2e_fail "$what: apitool enum: $out"
  grep -qx "$gid 4 $(dl_bytes "$seed") [0-9]* $game/" <<<"$out" || e2e_fail "$what: the downloader's folders: $out"
}

dl_sent() { e2e_rpc seeder conninfo | sed -n 's/.* total_bytes_sent=\([0-9]*\)$/\1/p'; }
