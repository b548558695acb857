#!/usr/bin/env bash
# The catalogue road on embedded defaults: a cloud catalogue of 5,000 games (a local fake of the
# cloud service) is version-checked, downloaded, unpacked, parsed and merged into a fresh
# encrypted "kestrix.dat"; then the games in the local database are counted.
set -euo pipefail
BUILD=$1
KXTOOL="$BUILD/bin/kxtool"
HOME_DIR="$BUILD/run/kestrix"
rm -rf "$HOME_DIR"
mkdir -p "$HOME_DIR"

echo "== catalogue: generating a 5,000-game cloud catalogue"
python3 testing/catalogue/gen_catalogue.py "$HOME_DIR/catalogue.xml" --games 5000 --zip "$HOME_DIR/catalogue.zip" >/dev/null

"$BUILD/bin/fake-catalogue" --port 0 --port-file "$HOME_DIR/port" --quiet \
  --version-reply "flag=0&file=game_info_list.zip&version=5" \
  --file /xml/game_info_list.zip "$HOME_DIR/catalogue.zip" &
FAKE=$!
trap 'kill $FAKE 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$HOME_DIR/port" ] && break; sleep 0.05; done
PORT=$(cat "$HOME_DIR/port")

cat > "$HOME_DIR/config.ini" <<INI
[config]
szUrl=http://127.0.0.1:$PORT/login/checkVersion
Plurl=http://127.0.0.1:$PORT/xml/
INI

echo "== catalogue: one refresh against the cloud service on 127.0.0.1:$PORT"
"$KXTOOL" --datadir "$HOME_DIR" sync-once 2> "$HOME_DIR/sync.log" || { cat "$HOME_DIR/sync.log"; exit 1; }
grep -E "flush data success|version" "$HOME_DIR/sync.log" | tail -n 3
echo "games in kestrix.dat: $("$KXTOOL" --datadir "$HOME_DIR" db query "select count(*) from tGameList" 2>/dev/null)"
echo "kept archive: $(stat -c %s "$HOME_DIR/history") bytes; database: $(stat -c %s "$HOME_DIR/kestrix.dat") bytes (encrypted)"
