#!/usr/bin/env bash
# The all-games page's loader reading 5,000 games from the encrypted kestrix.dat (query,
# decryption, rows with their texts and search initials) beside the sqlite3 shell running the
# same SELECT on a plain copy of the table in the same run; and the UI-thread part of one
# hand-over (take, filter and sort on page 0, SetAllGames on pages 1 and 2, the redraws).
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_ui_loader"
need_command sqlite3 "apt-get install sqlite3"

QT_QPA_PLATFORM=offscreen TZ=CST-8 "$BUILD/bin/bench_ui_loader" "$T" 5000 > "$T/figures" 2>/dev/null \
  || { echo "bench_ui_loader failed"; exit 1; }
read -r _ load rows < <(grep '^load' "$T/figures")
query="SELECT gid,gname,status,gsize,grungame,idcdate,idcuptime,gmemo,galias,idcclick,gsvrpath FROM tGameList"
[ "$(sqlite3 -batch "$T/plain.db" "SELECT count(*) FROM tGameList")" = "$rows" ] || { echo "row counts differ"; exit 1; }
anchor=$(best_ms 10 sqlite3 -batch "$T/plain.db" "$query")
verdict() { python3 -c "print('ok' if $1 else 'BELOW TARGET')"; }
echo "LoadAllGames of $rows games (encrypted): $load ms | sqlite3 -batch, same SELECT, plain copy: $anchor ms" \
  "(x$(python3 -c "print('%.2f' % ($load / max($anchor, 1)))"), limit 2x) $(verdict "$load <= 2 * max($anchor, 1)")"
read -r _ handover all recent undownloaded < <(grep '^handover' "$T/figures")
echo "UI-thread hand-over ($all / $recent / $undownloaded rows on pages 0 / 1 / 2): $handover ms (goal under 16 ms)" \
  "$(verdict "$handover < 16")"
