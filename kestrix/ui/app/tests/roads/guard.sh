#!/usr/bin/env bash
# The download-folder guard: a program folder directly inside "mydepot" of a mapped drive (any
# letter case) is refused with the warning and ends with status 0 before any service work; one
# level deeper, and outside every mapping, kestrix starts.
source "$(dirname "$0")/road_lib.sh"

D=$T/disk-d
mkdir -p "$D"
drives=$(printf '[config]\ndisk=D\n[drives]\nD=%s\n' "$D")

for dir in "$D/mydepot/k" "$D/MyDepot/k"; do
  install_tree "$dir"
  printf '%s\n' "$drives" >"$dir/config.ini"
  start_kestrix "$dir"
  wait_exit
  [[ $KRC == 0 ]] || fail "$dir: exit status $KRC"
  grep -qF "prompt: caption=程序启动|text=[mydepot]是游戏下载目录，其中的kestrix不能直接运行。" "$dir.err" \
    || fail "$dir: no refusal prompt on stderr"
  [[ -z $(ls -A "$dir.svc") ]] || fail "$dir: service records made: $(ls -A "$dir.svc")"
  [[ -z $(log_of "$dir") ]] || fail "$dir: a daily log was written"
done

for dir in "$D/mydepot/x/k" "$T/elsewhere/k"; do
  install_tree "$dir"
  printf '%s\n' "$drives" >"$dir/config.ini"
  start_kestrix "$dir"
  for _ in $(seq 400); do L=$(log_of "$dir"); [[ -n $L ]] && break; sleep 0.05; done
  [[ -n $L ]] || fail "$dir: no daily log"
  wait_line "$L" "=========================start========================="
  grep -qF "prompt:" "$dir.err" "$L" && fail "$dir: refused"
  end_kestrix
  [[ $KRC == 0 ]] || fail "$dir: exit status $KRC"
  "$BIN/svcctl" --root "$dir.svc" stop swarmelsrv --wait --timeout 5000 >/dev/null 2>&1 || true
done
echo "guard: ok"
