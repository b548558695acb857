#!/usr/bin/env bash
# The wire between engines of two builds: an engine of OLD_BUILD seeds a 1 GiB folder to an
# engine of NEW_BUILD, and an engine of NEW_BUILD seeds it to one of OLD_BUILD, both on default
# settings (enciphered payloads, one connection) with short waits, in a private network with the
# fake tracker; each copy must equal the source (diff -r). Run it against the build of the
# commit before a change to the transfer engine.
#
#   scripts/wire_check.sh OLD_BUILD [NEW_BUILD]      (NEW_BUILD: ./build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OLD=$(realpath "${1:?usage: wire_check.sh OLD_BUILD [NEW_BUILD]}")
NEW=$(realpath "${2:-$ROOT/build}")
source "$ROOT/testing/e2e/lib.sh"
e2e_private_network "$0" "$OLD" "$NEW"
e2e_init "$NEW/bin" "$NEW/dist" wire
e2e_quick_timing
e2e_tracker_start --interval 55
META=$(e2e_meta)

# 1 GiB: 59 x 16 MiB random, 16 MiB of words (its ranges travel packed), 1024 x 64 KiB random.
DATA=$E2E_WORK/data
mkdir -p "$DATA/big" "$DATA/small"
for i in $(seq -w 1 59); do head -c 16M /dev/urandom >"$DATA/big/b$i.bin"; done
e2e_make_game "$DATA" 63 text/words.txt:16777216:text
python3 - "$DATA/small" <<'PY'
import os, sys
for i in range(1024):
    with open(os.path.join(sys.argv[1], f"s{i:04d}.bin"), "wb") as f:
        f.write(os.urandom(65536))
PY

# FROM_DIST TO_DIST NAME PORT_BASE FOLDER: one transfer between fresh homes of the two builds.
transfer() {
  local from=$1 to=$2 name=$3 port=$4 folder=$5 seed leech out
  E2E_DIST=$from e2e_home "$name-seed" "$port"
  E2E_DIST=$to e2e_home "$name-leech" $((port + 1))
  seed=$(e2e_dir "$name-seed")/games/g
  leech=$(e2e_dir "$name-leech")/games/g
  mkdir -p "$(dirname "$seed")" "$leech/$META"
  cp -al "$DATA" "$seed"
  e2e_create "$seed"
  e2e_start "$name-seed"
  e2e_seed "$name-seed" "$folder" "$seed"
  e2e_start "$name-leech"
  out=$(e2e_rpc "$name-leech" add-folder "$folder" "$E2E_CONTENT" "$leech") || e2e_fail "add-folder: $out"
  e2e_await "$name: the container (status 1)" 120 e2e_status_is "$name-leech" "$folder" 1
  e2e_begin "$name-leech" "$folder" "$leech" "$E2E_TOTAL"
  e2e_await "$name: the data (status 3)" 600 e2e_status_is "$name-leech" "$folder" 3
  diff -r -x "$META" "$seed" "$leech" || e2e_fail "$name: the copy differs"
  echo "$name: $E2E_TOTAL bytes, diff -r empty"
  e2e_stop "$name-leech"
  e2e_stop "$name-seed"
  rm -rf "$seed" "$leech"
}

transfer "$OLD/dist" "$NEW/dist" old-to-new 9931 f1be4c000000000000000000000000a1
transfer "$NEW/dist" "$OLD/dist" new-to-old 9941 f1be4c000000000000000000000000a2
echo "the wire is unchanged: both directions equal"
