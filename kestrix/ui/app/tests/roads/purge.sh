#!/usr/bin/env bash
# Old logs at start: a log written exactly 7 days ago and one of 8 days (upper-case extension)
# go before anything else runs; one of 6 days 23 hours and a sub-folder stay.
source "$(dirname "$0")/road_lib.sh"

K=$T/k
install_tree "$K"
printf '[config]\ndisk=D\n' >"$K/config.ini"
mkdir -p "$K/log/sub"
printf x >"$K/log/a.log"
printf x >"$K/log/X.LOG"
printf x >"$K/log/b.log"
printf x >"$K/log/sub/old.log"
now=$(date +%s)
touch -d "@$((now - 7 * 86400))" "$K/log/a.log"
touch -d "@$((now - 8 * 86400))" "$K/log/X.LOG" "$K/log/sub" "$K/log/sub/old.log"
touch -d "@$((now - 6 * 86400 - 23 * 3600))" "$K/log/b.log"
start_kestrix "$K"
for _ in $(seq 400); do L=$(log_of "$K"); [[ -n $L ]] && break; sleep 0.05; done
[[ -n $L ]] || fail "no daily log"
wait_line "$L" "=========================start========================="
[[ ! -e $K/log/a.log ]] || fail "a.log (7 days) stayed"
[[ ! -e $K/log/X.LOG ]] || fail "X.LOG (8 days) stayed"
[[ -f $K/log/b.log ]] || fail "b.log (6 days 23 hours) went"
[[ -f $K/log/sub/old.log ]] || fail "the sub-folder was touched"
end_kestrix
[[ $KRC == 0 ]] || fail "exit status $KRC"
echo "purge: ok"
