#!/usr/bin/env bash
# The not-downloaded page searching 5,000 generated Chinese names as "jdqs" is typed one key at
# a time (filter, sort and count per keystroke), beside a plain linear scan of the same rows
# measured in the same run (case-insensitive substring tests over id, name, alias and each
# name's initials prepared beforehand); both must find the same rows. Also the slowest
# offscreen paint paging through the list, and a hand-over with every row selected.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_ui_filter"

QT_QPA_PLATFORM=offscreen TZ=CST-8 "$BUILD/bin/bench_ui_filter" 5000 > "$T/figures" 2>/dev/null \
  || { cat "$T/figures"; echo "the page and the scan found different rows"; exit 1; }
verdict() { python3 -c "import sys; print('ok' if $1 else 'BELOW TARGET')"; }
echo "5,000 games, \"jdqs\" typed key by key: page (filter, sort, count) | linear scan, same rows"
while read -r _ key ours scan shown; do
  ratio=$(python3 -c "print('%.2f' % ($ours / max($scan, 0.001)))")
  printf '  %-5s %7.3f ms | %7.3f ms (x%s, limit 3x and 16 ms) %s%s\n' "$key" "$ours" "$scan" "$ratio" \
    "$(verdict "$ours <= 3 * $scan and $ours < 16")" "$([ "$shown" = 0 ] || echo ", $shown rows found")"
done < <(grep '^key' "$T/figures")
read -r _ paint pages < <(grep '^paint' "$T/figures")
echo "  slowest offscreen paint over $pages pages of the list: $paint ms (goal under 16 ms) $(verdict "$paint < 16")"
read -r _ restore selected < <(grep '^restore' "$T/figures")
echo "  hand-over with all $selected rows selected (remember, copy, filter, redraw, restore): $restore ms (goal under 16 ms) $(verdict "$restore < 16")"
