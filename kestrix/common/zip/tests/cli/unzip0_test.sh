#!/usr/bin/env bash
# Archives made by the zip program (deflated, stored, appended to an executable) come back
# byte for byte through `kxtool unzip0`; a damaged archive is refused.
set -euo pipefail
KXTOOL=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
python3 - "$T/list.xml" <<'PY'
import sys, random
r = random.Random(7)
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for i in range(20000):
        f.write('<game I="%d" N="游戏%d"/>\n' % (i, r.randrange(10**9)))
PY
cd "$T"
zip -q a.zip list.xml
zip -q -0 s.zip list.xml
cat "$KXTOOL" a.zip > p.zip
for f in a s p; do
  "$KXTOOL" unzip0 "$f.zip" > "$f.out"
  cmp "$f.out" list.xml || { echo "unzip0 $f.zip differs"; exit 1; }
done
# Flip one byte in the middle of the deflated data: refused, nothing on stdout.
python3 -c "import sys; b=bytearray(open('a.zip','rb').read()); b[len(b)//2]^=0xFF; open('bad.zip','wb').write(b)"
if "$KXTOOL" unzip0 bad.zip > bad.out 2>/dev/null; then echo "damaged archive accepted"; exit 1; fi
[ ! -s bad.out ] || { echo "damaged archive wrote output"; exit 1; }
echo ok
