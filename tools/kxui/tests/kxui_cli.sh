#!/usr/bin/env bash
# kxui from the outside: the search rule step by step and the screenshots.
set -euo pipefail
BIN=$1
KXUI=$BIN/kxui
export QT_QPA_PLATFORM=offscreen TZ=CST-8
unset KX_DATA_DIR
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

r=$("$KXUI" match 绝地求生 jdqs) || fail "jdqs should match"
grep -qx 'gb2312: BE F8 B5 D8 C7 F3 C9 FA (0)' <<<"$r" || fail "bytes: $r"
grep -qx 'initials: jdqs' <<<"$r" || fail "initials: $r"
grep -qx 'match: yes' <<<"$r" || fail "result: $r"
set +e
r=$("$KXUI" match 刺客信条·大革命 dgm); rc=$?
set -e
[ "$rc" = 1 ] || fail "dgm should not match (rc $rc)"
grep -qx 'initials: ckxt' <<<"$r" || fail "cut initials: $r"
grep -q '(-1)$' <<<"$r" || fail "conversion should stop at the dot: $r"

names=$("$KXUI" shots | cut -f1)
[ "$(wc -l <<<"$names")" -ge 7 ] || fail "shots: $names"  # every widget adds its own shot
for n in $names; do
  "$KXUI" shot "$n" --out "$out/$n.png" >/dev/null || fail "shot $n"
  head -c 8 "$out/$n.png" | od -An -tx1 | grep -q '89 50 4e 47' || fail "$n is no PNG"
done
set +e
"$KXUI" shot nosuch --out "$out/x.png" 2>/dev/null; rc=$?
set -e
[ "$rc" = 2 ] || fail "unknown shot gives $rc"
echo ok
