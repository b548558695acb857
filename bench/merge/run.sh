#!/usr/bin/env bash
# The catalogue merge of 5,000 generated games into an empty encrypted database (a COUNT and an
# INSERT per game in one transaction), beside the sqlite3 shell running the same INSERTs in one
# transaction on a plain database; then the unchanged second merge (UPDATEs). Best of 3 each.
source "$(dirname "$0")/../lib.sh" "$@"
need_command sqlite3 "apt-get install sqlite3"

python3 "$ROOT/testing/catalogue/gen_catalogue.py" "$T/catalogue.xml" --games 5000 > /dev/null
best_ins=999999; best_upd=999999; best_open=999999
for run in 1 2 3; do
  rm -rf "$T/db"; mkdir "$T/db"
  "$BUILD/bin/bench_merge" "$T/db" "$T/catalogue.xml" > "$T/figures"
  read -r _ open < <(grep '^open' "$T/figures")
  read -r _ ins games < <(grep '^insert' "$T/figures")
  read -r _ upd < <(grep '^update' "$T/figures")
  best_ins=$(python3 -c "print(min($best_ins, $ins))")
  best_upd=$(python3 -c "print(min($best_upd, $upd))")
  best_open=$(python3 -c "print(min($best_open, $open))")
done
best_cli=999999
for run in 1 2 3; do
  rm -f "$T/plain.db"
  sqlite3 "$T/plain.db" < "$T/db/schema.sql"
  t0=$(date +%s%N)
  sqlite3 "$T/plain.db" < "$T/db/merge.sql"
  t1=$(date +%s%N)
  best_cli=$(python3 -c "print(round(min($best_cli, ($t1 - $t0) / 1e6), 1))")
done
[ "$(sqlite3 "$T/plain.db" "select count(*) from tGameList")" = "$games" ] || { echo "the shell's table differs"; exit 1; }
ratio=$(python3 -c "print('%.2f' % ($best_ins / $best_cli))")
echo "merge of $games games into an empty database: ${best_ins} ms | sqlite3 shell, same INSERTs, plain database: ${best_cli} ms (x${ratio}, limit 5) $(goal "$best_ins <= 5 * $best_cli")"
echo "unchanged second merge (UPDATEs):             ${best_upd} ms"
echo "opening the encrypted database (key derivation): ${best_open} ms"
python3 -c "import sys; sys.exit(0 if $best_ins <= 5 * $best_cli else 1)" || { echo "merge slower than 5x the shell"; exit 1; }
