#!/usr/bin/env bash
# AddTasks of 5,000 games from the encrypted kestrix.dat (one SELECT, then the task objects and
# the waiting order) beside the sqlite3 command-line program running the same SELECT on a
# plaintext copy of the rows (process start and open included). Limit: 3x.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_download_queue"
need_command sqlite3 "scripts/deps.sh installs it"

read -r _ ours statements queued < <("$BUILD/bin/bench_download_queue" "$T" 5000 5)
[ "$queued" = 5000 ] || { echo "queued $queued of 5000"; exit 1; }
[ "$(sqlite3 "$T/plain.db" < "$T/select.sql" | wc -l)" = 5000 ] || { echo "anchor rows differ"; exit 1; }
anchor=$(best_ms 5 sh -c "sqlite3 '$T/plain.db' < '$T/select.sql'")
(( anchor > 0 )) || anchor=1
ratio=$(python3 -c "print('%.2f' % ($ours / $anchor))")
verdict=$(python3 -c "print('ok' if $ours <= 3 * $anchor else 'BELOW TARGET')")
echo "AddTasks of 5,000 games ($statements statement): ${ours} ms | sqlite3 CLI, same SELECT, plaintext copy: ${anchor} ms (x${ratio}, limit 3) ${verdict}"
