#!/usr/bin/env bash
# One load of the downloaded page for 5,000 local games with both click requests against the
# fake game-menu server (its SQL service and its last-click table), beside the sqlite3 shell
# running the same SELECT on a plaintext copy of the games and the two click statements on the
# fake's database file, in the same run; then the UI thread's hand-over of the 5,000 rows while
# all of them are selected (the selection is kept across the reload).
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_ui_downloaded" "$BUILD/bin/fake-gamemenu"
need_command sqlite3 "scripts/deps.sh installs it"
N=5000
RUNS=5
# The fake's database: the click counts and the last-click times of the 5,000 games.
sqlite3 "$T/menu.db" < "$ROOT/testing/fake-gamemenu/schemas/gamedb.sql"
sqlite3 "$T/menu.db" "create table tClickTimes(gid INTEGER PRIMARY KEY, time INTEGER);
  insert into tGameList(GID, svrclick2) with recursive c(x) as (select 10000 union all select x + 1 from c
    where x < $((10000 + N - 1))) select x, x % 500 + 1 from c;
  insert into tClickTimes select GID, 1709593689 - GID from tGameList;"
args=()
for ((g = 10000; g < 10000 + N; g++)); do args+=(--click-time "$g=$((1709593689 - g))"); done
start_server "$T/port" /dev/null "fake game-menu server" "$BUILD/bin/fake-gamemenu" --port 0 \
  --port-file "$T/port" --quiet --sql "$ROOT/testing/fake-gamemenu/schemas/gamedb.sql" --db "$T/menu.db" "${args[@]}"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_ui_downloaded" "$T" "$(cat "$T/port")" $N $RUNS > "$T/figures"
load=$(awk '/^load/ {print $2}' "$T/figures")
handover=$(awk '/^handover/ {print $2}' "$T/figures")
anchor() { sqlite3 "$T/plain.db" < "$T/select.sql" && sqlite3 "$T/menu.db" < "$T/clicks.sql"; }
[ "$(sqlite3 "$T/plain.db" < "$T/select.sql" | wc -l)" = $N ] || { echo "the SELECT does not give $N rows"; exit 1; }
shell=$(best_ms $RUNS anchor)
verdict() { python3 -c "print('ok' if $1 <= $2 else 'BELOW TARGET')"; }
ratio=$(python3 -c "print('%.2f' % ($load / max($shell, 1)))")
echo "one load of $N games with both click requests: ${load} ms | sqlite3 shell, same SELECT + click statements: ${shell} ms (x${ratio}, limit 2) $(verdict "$load" "2 * max($shell, 1)")"
echo "UI-thread hand-over of $N rows, all of them selected: ${handover} ms (limit 16) $(verdict "$handover" 16)"
