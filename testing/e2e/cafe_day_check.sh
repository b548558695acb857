#!/usr/bin/env bash
# The café day of `make run` as a test: scripts/run.d/40-cafe-day.sh with its waits shortened,
# its output kept, and every line of evidence required in order of the phases. The figures are
# printed by the day; only the memory bound is checked here (times belong to benchmarks), and
# not in sanitizer builds, whose shadow memory counts.
#   cafe_day_check.sh BUILD_DIR [SANITIZE]
set -uo pipefail
BUILD=$(realpath "$1")
SANITIZE=${2:-}
ROOT=$(realpath "$(dirname "$0")/../..")
OUT=$BUILD/Testing/cafe-day
# LeakSanitizer's stop-the-world tracer crashes inside the private user namespace (signal 11 at
# the exit of apitool create-torrent), so leak checks are off there; ASan and UBSan stay on.
if [[ $SANITIZE == *address* ]]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi
rm -rf "$OUT"
mkdir -p "$OUT"
CAFE_TEST=1 CAFE_TICK=0.2 CAFE_SHOTS=$OUT/shots DISPLAY= WAYLAND_DISPLAY= \
  bash "$ROOT/scripts/run.d/40-cafe-day.sh" "$BUILD" 2>&1 | tee "$OUT/day.txt"
rc=${PIPESTATUS[0]}
((rc == 77)) && exit 77
((rc == 0)) || { echo "FAIL: the day ended with status $rc"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
# Each pattern must match a line after the previous pattern's line.
expect_in_order() {
  local from=1 pattern at
  for pattern in "$@"; do
    at=$(tail -n +"$from" "$OUT/day.txt" | grep -n -m1 -E -- "$pattern" | cut -d: -f1)
    [[ -n $at ]] || fail "no line matching /$pattern/ after line $from"
    from=$((from + at))
  done
}
row='tGameList row \(status\|svrver\|gsvrpath\): '
expect_in_order \
  '^== 1\. morning' 'log: .*Registry swarmelsrv Success\.' \
  'log: .*cmd server listens on 127\.0\.0\.1:34567 \(this PC only: no firewall rule needed\); admitted: root' \
  'transfer service: swarmelsrv RUNNING' \
  'all-games page: 5000 games shown' 'recently-added page: ([1-9]|10) games added within 90 days' \
  'games in kestrix.dat: 5000$' 'pictures: 5 pages in .*/1-morning$' \
  '^== 2\. download' '^   the game-menu side runs as ' '^   state .*%, [0-9]+ KB/s' 'downloaded in [0-9.]+ s' 'the task ran [0-9.]+ s' 'its transfer phase took [0-9.]+ s' \
  "${row}1\|1\|D:\\\\mydepot\\\\game8006\\\\\$" 'diff -r .*: empty$' 'md5sum of the game.s files: [0-9.]+ s' \
  "game-menu manager's tGameList .*: 8006\|game8006\|D:\\\\mydepot\\\\game8006\\\\\|" \
  'pictures: 5 pages in .*/2-download$' \
  '^== 3\. evening' 'kestrix VmHWM: [0-9]+ MB' 'kestrix exit status 0' 'end: .*Close app from menu' \
  '^== 4\. next morning' 'log: .*donwdlg add task ok,gid=8006' 'bytes fetched for the update: [0-9]+ of' "${row}1\|2\|D:\\\\mydepot\\\\game8006\\\\\$" \
  'diff -r .*: empty$' 'pictures: 5 pages in .*/4-update$' \
  '^== 5\. ' 'tTemp2 row added \(gid,flag\): 8006,1' 'log: .*remote delete request,gid=8006,flag=1' "${row}0\|[0-9]*\|\$" 'is gone$' 'tTemp2 rows: 0$' \
  'pictures: 5 pages in .*/5-removal$' 'kestrix exit status 0' 'end: .*Close app from menu' \
  'kestrix VmHWM with 5,000 games on its pages: [0-9]+ MB' 'start to a full all-games page: [0-9.]+ s' \
  'download of 8006 \([0-9]+ bytes\): transfer phase [0-9.]+ s .*; md5sum of the same files: [0-9.]+ s; transfer/md5sum [0-9.]+x' \
  'the whole task [0-9.]+ s \(task/md5sum [0-9.]+x\), [0-9.]+ s from the request' \
  'no kestrix of the run is left' '^== café day: done'
for phase in 1-morning 2-download 4-update 5-removal; do
  for f in page0 page1 page2 page3 page4 window; do
    [[ $(head -c 8 "$OUT/shots/$phase/$f.png" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
      fail "$phase/$f.png is no PNG"
  done
done
# Nothing the day started outlives it: no process runs a program of its work folder or in it.
work=$(sed -n 's/^   work folder \(.*\)$/\1/p' "$OUT/day.txt")
[[ -n $work ]] || fail "no work folder printed"
for p in /proc/[0-9]*; do
  for link in exe cwd; do
    target=$(readlink "$p/$link" 2>/dev/null) || continue
    [[ $target == "$work"/* || $target == "$work" ]] && fail "process ${p#/proc/} is left: $target"
  done
done
mb=$(sed -n 's/^kestrix VmHWM with 5,000 games on its pages: \([0-9]*\) MB.*/\1/p' "$OUT/day.txt")
if [[ -z $SANITIZE ]]; then
  ((mb < 150)) || fail "kestrix's peak resident size $mb MB is not under 150 MB"
fi
echo "café day: every line of evidence is there"
