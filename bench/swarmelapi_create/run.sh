#!/usr/bin/env bash
# CreateFolderTorrent through libswarmelapi.so (apitool create-torrent against the fake folder
# manager registered as the service, started by activation) beside outside anchors measured in
# the same run, warm cache:
#   1 GiB of random data in 64 files:
#     create-torrent (all cores)  vs md5sum over the same files      (target: at most 0.5x)
#     create-torrent (all cores)  vs fstool create of the same folder (target: at most 1.1x; the
#                                 library adds the service calls around the same indexing)
# Both index the random folder with the same stamp and resource id, so their ContentIds must agree.
#   256 MiB of text-like data in 16 files, where the test compression of every sector bounds
#   the figure: create-torrent beside gzip -6 of the same data (reported)
source "$(dirname "$0")/../lib.sh" "$@"
FSTOOL="$BUILD/bin/fstool"
need_built "$FSTOOL" "$BUILD/bin/apitool" "$BUILD/bin/fake-folder-manager" "$BUILD/bin/svcctl" \
  "$BUILD/dist/tarnelservice/libswarmelapi.so"
need_command gzip scripts/deps.sh
CORES=$(nproc)

RUN=$(mktemp -d /tmp/kxbenchrun-XXXXXX)
export XDG_RUNTIME_DIR=$RUN KX_SERVICE_ROOT="$T/services"
svc() { "$BUILD/bin/svcctl" --root "$T/services" "$@"; }
trap 'svc kill swarmelsrv >/dev/null 2>&1 || true; rm -rf "$RUN"; _bench_cleanup' EXIT
mkdir -p "$T/tarnelservice/appdata/conf" "$T/services"
chmod 755 "$T/services"
cp "$BUILD/dist/tarnelservice/libswarmelapi.so" "$BUILD/dist/tarnelservice/libswarmelcore.so" "$T/tarnelservice/"
LIB="$T/tarnelservice/libswarmelapi.so"
printf '[swarmelapi]\nactivation_retry_ms=10\nreadiness_poll_ms=10\n' >"$T/timing.ini"
export KX_TIMING_FILE="$T/timing.ini"
printf '[ver]\nver=260425\n' >"$T/tarnelservice/appdata/conf/peers.ini"
cp "$BUILD/bin/fake-folder-manager" "$T/tarnelservice/swarmelsrv"
: >"$T/tarnelservice/fake.script"
CLSID='{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}'
APPID='{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}'
BINPATH="\"$T/tarnelservice/swarmelsrv\" --log /dev/null"
svc reg-class "$CLSID" "$BINPATH" --appid "$APPID" >/dev/null 2>&1
svc reg-appid "$APPID" --service swarmelsrv >/dev/null 2>&1
svc create swarmelsrv --bin "$BINPATH" >/dev/null 2>&1
api() { "$BUILD/bin/apitool" --lib "$LIB" "$@"; }

mkdir "$T/random" "$T/text"
for i in $(seq -w 1 64); do head -c 16777216 /dev/urandom > "$T/random/f$i.bin"; done
python3 - "$T/text" <<'PY'
import random, sys
rng = random.Random(1)
words = [w + " " for w in "the of game level map sound texture player score menu config value file data".split()]
words += ["\r\n", "= ", "1 ", "0 ", "[section]\r\n", "path=D:\\games\\"]
block = "".join(rng.choices(words, k=1 << 20)).encode()[: 8 << 20]
for i in range(16):
    with open(f"{sys.argv[1]}/t{i:02d}.txt", "wb") as f:
        for j in range(2):
            k = rng.randrange(len(block))
            f.write(block[k:] + block[:k])
PY
cat "$T"/random/* "$T"/text/* > /dev/null  # page cache

calc() { awk "BEGIN { print $1 }"; }
# Best wall time of two runs, in seconds; the last run's output stays in $T/out.
best() {
  local b="" s e t
  for _ in 1 2; do
    s=$(date +%s.%N); "$@" > "$T/out" 2>&1; e=$(date +%s.%N); t=$(calc "$e - $s")
    if [ -z "$b" ] || [ "$(calc "($t < $b) ? 1 : 0")" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
verdict() { if [ "$(calc "($1 <= $2) ? 1 : 0")" = 1 ]; then echo ok; else echo "BELOW TARGET"; fi; }
# The first call activates the service; it is not part of any figure.
api create-torrent "$T/random" 9001 --time 305419896 > "$T/out" 2>&1 || { cat "$T/out"; exit 1; }

api_s=$(best api create-torrent "$T/random" 9001 --time 305419896)
grep -q "CreateFolderTorrent: 0" "$T/out" || { echo "create-torrent failed:"; cat "$T/out"; exit 1; }
api_id=$(grep -oE '^9001-[0-9]+-[0-9a-fA-F]{32}$' "$T/out" | cut -d- -f3)
md5_s=$(best md5sum "$T"/random/*.bin)
fs_s=$(best "$FSTOOL" create "$T/random" --time 305419896 --rid 9001)
fs_id=$(grep -oE '[0-9a-fA-F]{32}' "$T/out" | head -n1)
# Same stamp, same folder: both must name the same content.
[ -n "$api_id" ] && [ "${api_id,,}" = "${fs_id,,}" ] || { echo "ContentId differs: library $api_id, fstool $fs_id"; exit 1; }

api create-torrent "$T/text" 9002 --time 305419896 > /dev/null 2>&1
tapi_s=$(best api create-torrent "$T/text" 9002 --time 305419896)
grep -q "CreateFolderTorrent: 0" "$T/out" || { echo "create-torrent of the text failed:"; cat "$T/out"; exit 1; }
gz() { cat "$T"/text/*.txt | gzip -6 > /dev/null; }
gz_s=$(best gz)

rmd5=$(calc "$api_s / $md5_s"); rfs=$(calc "$api_s / $fs_s")
printf 'random 1 GiB: create-torrent %2d cores %6.2f s   md5sum %6.2f s   ratio %.2f (target <= 0.5) %s\n' \
  "$CORES" "$api_s" "$md5_s" "$rmd5" "$(verdict "$rmd5" 0.5)"
printf 'random 1 GiB: create-torrent %2d cores %6.2f s   fstool create %6.2f s   ratio %.2f (target <= 1.1) %s\n' \
  "$CORES" "$api_s" "$fs_s" "$rfs" "$(verdict "$rfs" 1.1)"
printf 'text 256 MiB: create-torrent %2d cores %6.2f s   gzip -6 %6.2f s   ratio %.2f\n' \
  "$CORES" "$tapi_s" "$gz_s" "$(calc "$tapi_s / $gz_s")"
