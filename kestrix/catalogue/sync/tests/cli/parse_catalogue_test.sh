#!/usr/bin/env bash
# `kxtool parse-catalogue --json` on the small fixture prints the checked-in records; a broken
# document exits 1 and still prints the games before the break; a document nested without end is
# refused early with bounded memory.
set -euo pipefail
KXTOOL=$1
DATA=$(dirname "$0")/../data
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
"$KXTOOL" parse-catalogue "$DATA/catalogue_small.xml" --json > "$T/out.jsonl" 2> "$T/err"
diff "$DATA/catalogue_small.jsonl" "$T/out.jsonl"
grep -q "parse result 0" "$T/err"
printf '<doc><game I="1"/><game I="2"><info N="x"</game>' > "$T/broken.xml"
if "$KXTOOL" parse-catalogue "$T/broken.xml" --count > "$T/count" 2>/dev/null; then
  echo "broken document accepted"; exit 1
fi
[ "$(cat "$T/count")" = 1 ]

# 64 MiB of opening tags: refused at the depth bound, read as a stream, memory stays small.
python3 -c "import sys; sys.stdout.write('<doc>' + '<a>' * ((64 << 20) // 3))" > "$T/deep.xml"
if /usr/bin/time -f "%M" -o "$T/rss" "$KXTOOL" parse-catalogue "$T/deep.xml" --count > "$T/count" 2> "$T/err"; then
  echo "deep document accepted"; exit 1
fi
grep -q "nested deeper than 256 levels (line 1, column" "$T/err" || { cat "$T/err"; exit 1; }
[ "$(cat "$T/count")" = 0 ]
rss=$(tail -n 1 "$T/rss")  # GNU time puts its own line about the exit status first
[ "$rss" -lt 65536 ] || { echo "peak RSS $rss kB"; exit 1; }
echo ok
