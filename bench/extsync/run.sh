#!/usr/bin/env bash
# 200 passes of the external-table sync with 50 tasks each into the fake game-menu server's
# additional database, whose tTemp3 already holds 100,000 rows, beside the sqlite3 shell applying
# the same statements (as the fake recorded them) to a copy of that database, in the same run.
# The sync's passes include the packaging, the loopback exchanges and the fake's decoding, so
# within 3x of the bare shell is the goal.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_extsync"
need_command sqlite3 "scripts/deps.sh installs it"
"$BUILD/bin/bench_extsync" "$T" "$ROOT/testing/fake-gamemenu/schemas/external.sql" 200 50 100000 > "$T/figures"
ours=$(awk '/^passes/ {print $2}' "$T/figures")
t0=$(date +%s%N)
sqlite3 "$T/anchor.db" < "$T/statements.sql" > /dev/null
anchor=$(( ($(date +%s%N) - t0) / 1000000 ))
(( anchor > 0 )) || anchor=1
ratio=$(python3 -c "print('%.2f' % ($ours / $anchor))")
if python3 -c "import sys; sys.exit(0 if $ours <= 3 * $anchor else 1)"; then verdict=ok; else verdict="BELOW TARGET"; fi
echo "200 passes x 50 tasks over 100,000 rows: extsync ${ours} ms | sqlite3 shell, same statements ${anchor} ms (x${ratio}, limit 3) $verdict"
