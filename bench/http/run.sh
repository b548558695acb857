#!/usr/bin/env bash
# A 64 MiB download from the fake catalogue service through each HTTP client of kestrix (kxtool
# http-post: the WinHTTP-style client; kxtool http-get: the catalogue download client), beside
# curl -s -o /dev/null in the same run. Best of three runs each, with the verdict against the
# goal of 1.5 times curl's time. Exits non-zero only when a download fails or differs.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
TMP=$(mktemp -d)
FAKE_PID=""
cleanup() {
  if [ -n "$FAKE_PID" ]; then kill "$FAKE_PID" 2>/dev/null || true; wait "$FAKE_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

head -c $((64 << 20)) /dev/urandom > "$TMP/big.bin"
"$BUILD/bin/fake-catalogue" --port 0 --port-file "$TMP/port" --file /big.bin "$TMP/big.bin" --quiet >/dev/null &
FAKE_PID=$!
for _ in $(seq 100); do [ -s "$TMP/port" ] && break; sleep 0.05; done
URL="http://127.0.0.1:$(cat "$TMP/port")/big.bin"

best() {  # best wall time in ms of three runs of the command
  local b=""
  for _ in 1 2 3; do
    local t0 t1 ms
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$ms" -lt "$b" ]; then b=$ms; fi
  done
  echo "$b"
}

curl -s -o /dev/null "$URL" || { echo "curl cannot fetch $URL"; exit 1; }
"$BUILD/bin/kxtool" http-post "$URL" "version=0" "$TMP/copy.bin" >/dev/null
cmp -s "$TMP/big.bin" "$TMP/copy.bin" || { echo "http-post: copy differs"; exit 1; }
CURL_MS=$(best curl -s -o /dev/null "$URL")
POST_MS=$(best "$BUILD/bin/kxtool" http-post "$URL" "version=0" /dev/null)
GET_MS=$(best "$BUILD/bin/kxtool" http-get "$URL" /dev/null)
"$BUILD/bin/kxtool" http-get "$URL" "$TMP/copy.bin" >/dev/null
cmp -s "$TMP/big.bin" "$TMP/copy.bin" || { echo "http-get: copy differs"; exit 1; }

echo "64 MiB download, best of 3:"
echo "  curl -s -o /dev/null          ${CURL_MS} ms"
echo "  kxtool http-post (libcurl)    ${POST_MS} ms"
echo "  kxtool http-get (cpp-httplib) ${GET_MS} ms"
for pair in "http-post:$POST_MS" "http-get:$GET_MS"; do
  name=${pair%%:*}; ms=${pair##*:}
  # within 1.5x: ms * 2 <= curl * 3 (a floor of 20 ms keeps a tiny curl time from deciding alone)
  limit=$(( CURL_MS < 20 ? 20 : CURL_MS ))
  if [ $((ms * 2)) -le $((limit * 3)) ]; then echo "  $name within 1.5x of curl"; else echo "  $name SLOWER than 1.5x curl"; fi
done
