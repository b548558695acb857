#!/usr/bin/env bash
# 退出 as the administrator chooses it, on a real X display with a tray host: once from the tray
# icon's menu (right click, 退出) and once from the window's menu (菜单, 退出), each on a fresh
# install tree. Each run ends with status 0, no crash report, the exit order down to the end of
# the process-wide objects, and the engine service STOPPED.
source "$(dirname "$0")/road_lib.sh"
source "$(dirname "$0")/../../../../../testing/x_tray_host.sh"
command -v xdotool >/dev/null || { echo "xdotool missing (scripts/deps.sh): skipped"; exit 77; }
trap 'x_tray_stop; road_cleanup' EXIT
x_tray_start "$T" || fail "no display with a tray host"
unset QT_QPA_PLATFORM

# The visible windows of the program: "id x y w h" per line.
program_windows() {
  local w
  for w in $(xdotool search --onlyvisible --class kestrix 2>/dev/null); do
    (eval "$(xdotool getwindowgeometry --shell "$w")" && echo "$w $X $Y $WIDTH $HEIGHT") || true
  done
}

# Waits (up to 20 s) for a visible window of the program matching the awk condition on x y w h;
# prints "x y w h" of the first.
await_window() {
  local cond=$1 found
  for _ in $(seq 400); do
    found=$(program_windows | awk "{ x=\$2; y=\$3; w=\$4; h=\$5 } $cond { print x, y, w, h; exit }")
    [[ -n $found ]] && { echo "$found"; return 0; }
    kill -0 "$KPID" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Opens a popup menu with the given clicks and chooses its last item (退出) by keyboard.
choose_last_item() {
  local before
  before=$(program_windows | wc -l)
  xdotool mousemove --sync "$1" "$2" click "$3"
  for _ in $(seq 200); do
    [[ $(program_windows | wc -l) -gt $before ]] && break
    sleep 0.05
  done
  [[ $(program_windows | wc -l) -gt $before ]] || fail "no menu opened at $1,$2"
  xdotool key Up Return
}

run_exit() {
  local how=$1 K=$T/$1 geometry x y w h
  install_tree "$K"
  mkdir -p "$T/$how.d"
  printf '[config]\ndisk=D\nrefreshtype=1\nszUrl=http://127.0.0.1:9/login/checkVersion\n[drives]\nD=%s\n' \
    "$T/$how.d" >"$K/config.ini"
  start_kestrix "$K"
  L=""
  for _ in $(seq 400); do L=$(log_of "$K"); [[ -n $L ]] && break; sleep 0.05; done
  [[ -n $L ]] || fail "$how: no daily log"
  wait_line "$L" "=========================start========================="
  ! grep -q "no system tray host" "$L" || fail "$how: the tray host was not found"
  case $how in
    tray)
      geometry=$(await_window 'w > 4 && w < 64 && h < 64') || fail "no tray icon"
      read -r x y w h <<<"$geometry"
      choose_last_item $((x + w / 2)) $((y + h / 2)) 3
      ;;
    window)
      # The window stands at 0,0 (no window manager); 菜单 is the first item of its menu bar.
      await_window 'w >= 900 && h >= 560' >/dev/null || fail "no main window"
      choose_last_item 20 10 1
      ;;
  esac
  wait_exit
  [[ $KRC == 0 ]] || fail "$how: exit status $KRC"
  [[ -z $(ls -A "$K/Dump" 2>/dev/null) ]] || fail "$how: crash report: $(cat "$K"/Dump/* | head -20)"
  local expected=("exit: pages told, command server stopped" "exit: exit event set" "exit: catalogue sync stopped"
                  "Close app from menu" "exit: diskless servers stopped"
                  "window destroyed: game service stopped, local game database closed"
                  "window destroyed: pages released" "main window destroyed"
                  "stop swarmelsrv at exit: 0" "ended download task manager" "ended LocalGameDb")
  local line at last=0
  for line in "${expected[@]}"; do
    at=$(line_of "$L" "$line")
    [[ $at -gt 0 ]] || fail "$how: missing: $line"
    [[ $at -gt $last ]] || fail "$how: out of order: $line"
    last=$at
  done
  ! grep -q "signal 15" "$L" || fail "$how: ended by a signal, not by 退出"
  local out
  out=$("$BIN/svcctl" --root "$K.svc" query swarmelsrv) || fail "$how: engine record gone"
  [[ $out == "swarmelsrv STOPPED "* ]] || fail "$how: engine not stopped at exit: $out"
  echo "退出 from the $how menu: status 0, $(grep -c . "$L") log lines, engine STOPPED"
}

run_exit tray
run_exit window
echo "exit from menus: ok"
