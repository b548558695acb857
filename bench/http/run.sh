#!/usr/bin/env bash
# A 64 MiB download from the fake catalogue service through each HTTP client of kestrix (kxtool
# http-post: the WinHTTP-style client; kxtool http-get: the catalogue download client), beside
# curl -s -o /dev/null in the same run. Best of five interleaved runs each, with the verdict against the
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

ms_of() {  # wall time in ms of one run of the command
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }

# Interleaved, so that a busy moment of the machine hits all three alike; the best of five counts.
CURL_MS=""; POST_MS=""; GET_MS=""
for _ in 1 2 3 4 5; do
  CURL_MS=$(min "$CURL_MS" "$(ms_of curl -s -o /dev/null "$URL")")
  POST_MS=$(min "$POST_MS" "$(ms_of "$BUILD/bin/kxtool" http-post "$URL" "version=0" /dev/null)")
  GET_MS=$(min "$GET_MS" "$(ms_of "$BUILD/bin/kxtool" http-get "$URL" /dev/null)")
done
# Both clients must deliver the exact bytes.
curl -s -o /dev/null "$URL" || { echo "curl cannot fetch $URL"; exit 1; }
for cmd in "http-post $URL version=0" "http-get $URL"; do
  rm -f "$TMP/copy.bin"
  # shellcheck disable=SC2086
  "$BUILD/bin/kxtool" $cmd "$TMP/copy.bin" >/dev/null 2>&1 || { echo "kxtool ${cmd%% *} failed"; exit 1; }
  cmp -s "$TMP/big.bin" "$TMP/copy.bin" || { echo "kxtool ${cmd%% *}: copy differs"; exit 1; }
done

echo "64 MiB download, best of 5:"
echo "  curl -s -o /dev/null          ${CURL_MS} ms"
echo "  kxtool http-post (libcurl)    ${POST_MS} ms"
echo "  kxtool http-get (cpp-httplib) ${GET_MS} ms"
for pair in "http-post:$POST_MS" "http-get:$GET_MS"; do
  name=${pair%%:*}; ms=${pair##*:}
  # within 1.5x: ms * 2 <= curl * 3 (a floor of 20 ms keeps a tiny curl time from deciding alone)
  limit=$(( CURL_MS < 20 ? 20 : CURL_MS ))
  if [ $((ms * 2)) -le $((limit * 3)) ]; then echo "  $name within 1.5x of curl"; else echo "  $name SLOWER than 1.5x curl"; fi
done
