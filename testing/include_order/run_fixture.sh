#!/usr/bin/env bash
# The include check over a small tree with includes that point the wrong way (an engine layer
# reaching up, a module using a sibling it does not list, kestrix reaching into the client
# library past its host header, a generated header where it may not go, a file in no
# component) beside ones that are allowed: it must fail and name exactly the wrong ones.
set -euo pipefail
PY=$1
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
set +e
out=$("$PY" "$ROOT/cmake/check_includes.py" "$HERE/tree" "$ROOT/cmake/include_order.txt" "$HERE/modules.txt")
rc=$?
set -e
[ "$rc" -eq 1 ] || { echo "FAIL: exit status $rc, expected 1"; exit 1; }
# The order table is named by its path as given; compare with it cut to its name.
diff <(printf '%s\n' "$out" | sed "s#$ROOT/cmake/#cmake/#g") "$HERE/expected.txt"
