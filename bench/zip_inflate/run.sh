#!/usr/bin/env bash
# Inflating a 50 MB deflated entry: `kxtool unzip0` next to `unzip -p` on the same archive
# (best wall time of 5 runs each, output to /dev/null).
source "$(dirname "$0")/../lib.sh" "$@"
# Catalogue text with a varied tail per copy: compresses like real catalogue data.
python3 "$ROOT/testing/catalogue/gen_catalogue.py" "$T/part.xml" --games 5000
python3 - "$T/part.xml" "$T/big.xml" <<'PY'
import sys, random
part = open(sys.argv[1], "rb").read()
r = random.Random(3)
with open(sys.argv[2], "wb") as f:
    size = 0
    while size < 50 * 1000 * 1000:
        chunk = part[r.randrange(len(part) // 2):] + r.randbytes(4096)
        f.write(chunk)
        size += len(chunk)
PY
(cd "$T" && zip -q big.zip big.xml)
"$BUILD/bin/kxtool" unzip0 "$T/big.zip" | cmp - "$T/big.xml"

ours=$(best_ms 5 "$BUILD/bin/kxtool" unzip0 "$T/big.zip")
anchor=$(best_ms 5 unzip -p "$T/big.zip")
echo "entry: $(stat -c %s "$T/big.xml") bytes, archive $(stat -c %s "$T/big.zip") bytes"
echo "inflate: kxtool unzip0 ${ours} ms | unzip -p ${anchor} ms | ratio $(python3 -c "print(round($ours/$anchor, 2))")"
