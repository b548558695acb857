#!/usr/bin/env bash
# "config.ini" at start: missing, the settings dialog comes before the main window; an empty
# directory of that name is removed and treated the same; a directory with files stays and
# asks nothing at start; [config] LogDebug=1 in a present file turns on debug lines.
source "$(dirname "$0")/road_lib.sh"

settings_prompt="prompt: caption=系统配置|text=<dialog>"
start_line="=========================start========================="

for kind in missing empty-dir; do
  K=$T/$kind/k
  install_tree "$K"
  [[ $kind == empty-dir ]] && mkdir "$K/config.ini"
  run_to_start_line "$K"
  at=$(line_of "$L" "$settings_prompt")
  [[ $at -gt 0 && $at -lt $(line_of "$L" "$start_line") ]] || fail "$kind: no settings dialog before the start line"
  [[ ! -d $K/config.ini ]] || fail "$kind: the directory config.ini stayed"
  grep -qF "[debug]" "$L" && fail "$kind: debug lines without LogDebug"
done

K=$T/full-dir/k
install_tree "$K"
mkdir "$K/config.ini"
printf x >"$K/config.ini/keep"
run_to_start_line "$K"
[[ -f $K/config.ini/keep ]] || fail "a directory config.ini with files was touched"
# Start-up asks nothing (the download dispatcher, finding no game disk, may open the dialog
# once the window runs).
at=$(line_of "$L" "prompt:")
[[ $at == 0 || $at -gt $(line_of "$L" "$start_line") ]] || fail "a full directory config.ini asked for settings at start"

for value in 1 0; do
  K=$T/debug$value/k
  install_tree "$K"
  printf '[config]\ndisk=D\nLogDebug=%s\n' "$value" >"$K/config.ini"
  run_to_start_line "$K"
  if [[ $value == 1 ]]; then
    grep -qF "[debug]" "$L" || fail "LogDebug=1: no debug lines"
  else
    grep -qF "[debug]" "$L" && fail "LogDebug=0: debug lines"
  fi
  [[ $(line_of "$L" "prompt:") == 0 ]] || fail "LogDebug=$value: asked for settings"
done
echo "config.ini: ok"
