#!/usr/bin/env bash
# Parse speed of a generated 5,000-game catalogue, next to Python's expat binding on the same
# file: in-process parse time (best of 7) and whole-process time (best of 5).
source "$(dirname "$0")/../lib.sh" "$@"
python3 "$ROOT/testing/catalogue/gen_catalogue.py" "$T/c.xml" --games 5000
bytes=$(stat -c %s "$T/c.xml")

read -r ours games < <("$BUILD/bin/bench_catalogue_parse" "$T/c.xml" 7)
read -r py_bare py_handler < <(python3 - "$T/c.xml" <<'PY'
import sys, time, xml.parsers.expat
data = open(sys.argv[1], "rb").read()
def best(make):
    b = 1e9
    for _ in range(7):
        p = make()
        t = time.perf_counter()
        p.Parse(data, True)
        b = min(b, time.perf_counter() - t)
    return b * 1000
def with_handler():
    p = xml.parsers.expat.ParserCreate()
    p.StartElementHandler = lambda name, attrs: None
    return p
print("%.1f %.1f" % (best(xml.parsers.expat.ParserCreate), best(with_handler)))
PY
)

ours_proc=$(best_ms 5 "$BUILD/bin/kxtool" parse-catalogue "$T/c.xml" --count 2>/dev/null)
py_proc=$(best_ms 5 python3 -c "import xml.parsers.expat,sys; p=xml.parsers.expat.ParserCreate(); p.ParseFile(open(sys.argv[1],'rb'))" "$T/c.xml")

echo "catalogue: $games games, $bytes bytes of XML"
echo "in-process parse:  kestrix ${ours} ms | python expat, no handler ${py_bare} ms | python expat, start handler ${py_handler} ms"
echo "whole process:     kxtool parse-catalogue ${ours_proc} ms | python3 expat ParseFile ${py_proc} ms"
