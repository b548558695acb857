#!/usr/bin/env bash
# The engine's service record names another program: kestrix shows the engine check's message
# (caption "程序启动"), removes the foreign record and ends with status 0 without a window; the
# program the record named never ran.
source "$(dirname "$0")/road_lib.sh"

K=$T/k
install_tree "$K"
printf '[config]\ndisk=D\n' >"$K/config.ini"
cat >"$T/other" <<OTHER
#!/bin/sh
touch "$T/other.ran"
OTHER
chmod +x "$T/other"
"$BIN/svcctl" --root "$K.svc" create swarmelsrv --bin "\"$T/other\"" >/dev/null 2>&1
start_kestrix "$K"
wait_exit
[[ $KRC == 0 ]] || fail "exit status $KRC"
L=$(log_of "$K")
[[ -n $L ]] || fail "no daily log"
grep -qF "prompt: caption=程序启动|text=请点击确定后重启kestrix.exe" "$L" || fail "no restart message"
[[ $(line_of "$L" "=========================start=========================") == 0 ]] || fail "the main window came"
[[ ! -e $T/other.ran ]] || fail "the program of the foreign record ran"
"$BIN/svcctl" --root "$K.svc" query swarmelsrv >/dev/null 2>&1 && fail "the foreign record stayed"
echo "check service false: ok"
