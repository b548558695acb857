#!/usr/bin/env bash
# `kxtool parse-catalogue --json` on the small fixture prints the checked-in records; a broken
# document exits 1 and still prints the games before the break.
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
echo ok
