#!/usr/bin/env bash
# No game disk, as an administrator meets it on a real X display: the first-run 系统配置 is
# escaped, the window starts and the download dispatcher opens 系统配置 again (once at a time,
# again after each Esc). Once [drives] maps D to a folder and D is ticked and saved in the
# dialog, the dialog stays away and the waiting game's download starts.
source "$(dirname "$0")/road_lib.sh"
source "$(dirname "$0")/../../../../../testing/x_tray_host.sh"
command -v xdotool >/dev/null || { echo "xdotool missing (scripts/deps.sh): skipped"; exit 77; }
trap 'x_tray_stop; road_cleanup' EXIT
x_tray_start "$T" || fail "no display with a tray host"
unset QT_QPA_PLATFORM KX_PROMPTS

# The visible 系统配置 dialogs of the program (window ids).
settings_dialogs() { xdotool search --onlyvisible --name '^系统配置$' 2>/dev/null || true; }
await_dialog() {
  local what=$1
  for _ in $(seq 400); do
    [[ -n $(settings_dialogs) ]] && return 0
    kill -0 "$KPID" 2>/dev/null || fail "kestrix ended waiting for $what"
    sleep 0.05
  done
  fail "no 系统配置 dialog: $what"
}
await_no_dialog() {
  for _ in $(seq 400); do
    [[ -z $(settings_dialogs) ]] && return 0
    sleep 0.05
  done
  fail "the 系统配置 dialog stayed: $1"
}
key_to_dialog() {
  xdotool windowfocus --sync "$(settings_dialogs | head -1)" 2>/dev/null || true
  xdotool key "$@"
}

K=$T/k
install_tree "$K"
# A game waiting for its download (status 5) is queued by the downloading page at start.
"$BIN/kxtool" --datadir "$K" db exec "INSERT INTO tGameList (gid,gname,status,gsize,gsvrpath,svrver) VALUES
  (8006,'测试游戏',5,1024,'',1)" >/dev/null || fail "no game row"
start_kestrix "$K"

await_dialog "first run"
[[ $(settings_dialogs | wc -l) == 1 ]] || fail "more than one dialog"
key_to_dialog Escape
L=""
for _ in $(seq 400); do L=$(log_of "$K"); [[ -n $L ]] && break; sleep 0.05; done
[[ -n $L ]] || fail "no daily log"
wait_line "$L" "=========================start========================="

# The dispatcher finds no disk: the dialog comes back, and after an Esc once more.
for round in 1 2; do
  await_dialog "from the dispatcher ($round)"
  sleep 0.5
  [[ $(settings_dialogs | wc -l) == 1 ]] || fail "more than one dialog at a time"
  key_to_dialog Escape
  await_no_dialog "Esc ($round)"
done
! grep -q "create p2psrv interface ok" "$L" || fail "the dispatcher went on without a disk"

# The administrator maps D and ticks it in the next dialog: a click opens the disk list (the
# first row's field, right of its label), a click on its only item D ticks it and keeps the
# list open, Esc closes the list, Return saves (确定) and closes "保存成功".
mkdir -p "$T/d"
printf '[drives]\nD=%s\n' "$T/d" >>"$K/config.ini"
await_dialog "after the mapping"
sleep 0.5
dialog=$(settings_dialogs | head -1)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
dx=$X dy=$Y dw=$WIDTH
xdotool mousemove --sync $((dx + dw / 2)) $((dy + 22)) click 1
list=""
for _ in $(seq 100); do
  for w in $(xdotool search --onlyvisible --class kestrix 2>/dev/null); do
    [[ $w == "$dialog" ]] && continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    ((WIDTH > 100 && WIDTH < dw && HEIGHT < 100)) && list="$X $Y $WIDTH $HEIGHT"
  done
  [[ -n $list ]] && break
  sleep 0.05
done
[[ -n $list ]] || fail "the disk list did not open"
read -r lx ly lw lh <<<"$list"
[[ $lh -lt 40 ]] || fail "the list holds more than D ($list)"
xdotool mousemove --sync $((lx + 30)) $((ly + lh / 2)) click 1
sleep 0.3
xdotool key Escape
sleep 0.3
xdotool key Return
for _ in $(seq 100); do
  [[ -n $(xdotool search --onlyvisible --name '^保存配置$' 2>/dev/null) ]] && break
  sleep 0.05
done
xdotool key Return
await_no_dialog "after the save"
grep -qi '^disk *= *D$' "$K/config.ini" || fail "D not saved: $(cat "$K/config.ini")"
wait_line "$L" "create p2psrv interface ok"
wait_line "$L" "[8006:"
sleep 4
[[ -z $(settings_dialogs) ]] || fail "the dialog came back with a disk configured"
end_kestrix
[[ $KRC == 0 ]] || fail "exit status $KRC"
echo "settings from the dispatcher: ok ($(grep -F "[8006:" "$L" | head -1 | cut -c1-160))"
