#!/usr/bin/env bash
# One catalogue refresh of a generated 5,000-game catalogue (kxtool sync-once against the fake
# catalogue service: version check, download, history, unzip, parse), beside two outside anchors
# measured in the same run on the same files: curl fetching the archive, and Python unzipping
# and parsing the document with expat. Peak resident memory (/usr/bin/time -v) and wall time,
# best of 3, with the archive and document sizes. Exits non-zero when the refresh fails or its
# peak memory reaches 64 MB.
source "$(dirname "$0")/../lib.sh" "$@"

python3 "$ROOT/testing/catalogue/gen_catalogue.py" "$T/c.xml" --games 5000 --zip "$T/c.zip"
start_fake_catalogue --version-reply "flag=0&file=list.zip&version=5" --file /xml/list.zip "$T/c.zip"
BASE=$FAKE_URL
mkdir -p "$T/data"
printf '[config]\nszUrl=%s/login/checkVersion\nPlurl=%s/xml/\n' "$BASE" "$BASE" > "$T/data/config.ini"

# Prints "peak_kb wall_ms" of the best (lowest wall time) of three runs of the command.
measure() {
  local best_ms="" best_kb="" t0 t1 ms kb
  for _ in 1 2 3; do
    rm -f "$T/data/history"
    t0=$(date +%s%N)
    /usr/bin/time -v "$@" >/dev/null 2>"$T/time.txt" || { cat "$T/time.txt" >&2; return 1; }
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$T/time.txt")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; best_kb=$kb; fi
  done
  echo "$best_kb $best_ms"
}

read -r sync_kb sync_ms < <(measure "$BUILD/bin/kxtool" --datadir "$T/data" sync-once)
"$BUILD/bin/kxtool" --datadir "$T/data" sync-once 2>"$T/sync.log" || { cat "$T/sync.log"; exit 1; }
grep -q "flush data success" "$T/sync.log" || { echo "no success line"; cat "$T/sync.log"; exit 1; }
read -r curl_kb curl_ms < <(measure curl -s -o /dev/null "$BASE/xml/list.zip?version=5")
read -r py_kb py_ms < <(measure python3 -c '
import sys, zipfile, xml.parsers.expat
z = zipfile.ZipFile(sys.argv[1]); data = z.read(z.infolist()[0])
p = xml.parsers.expat.ParserCreate(); p.StartElementHandler = lambda n, a: None; p.Parse(data, True)
' "$T/c.zip")

echo "catalogue: 5000 games, archive $(stat -c %s "$T/c.zip") bytes, XML $(stat -c %s "$T/c.xml") bytes"
echo "  kxtool sync-once (check, download, history, unzip, parse)  peak ${sync_kb} KB  ${sync_ms} ms"
echo "  curl download of the archive                              peak ${curl_kb} KB  ${curl_ms} ms"
echo "  python3 zipfile + expat parse of the document             peak ${py_kb} KB  ${py_ms} ms"
if [ "$sync_kb" -ge 65536 ]; then echo "  sync-once peak memory under 64 MB: BELOW TARGET"; exit 1; fi
echo "  sync-once peak memory under 64 MB: ok"
