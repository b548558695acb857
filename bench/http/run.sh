#!/usr/bin/env bash
# A 64 MiB download from the fake catalogue service through each HTTP client of kestrix (kxtool
# http-post: the WinHTTP-style client; kxtool http-get: the catalogue download client), beside
# curl -s -o /dev/null in the same run. Best of five interleaved runs each, with the verdict against the
# goal of 1.5 times curl's time. Exits non-zero only when a download fails or differs.
source "$(dirname "$0")/../lib.sh" "$@"

head -c $((64 << 20)) /dev/urandom > "$T/big.bin"
start_fake_catalogue --file /big.bin "$T/big.bin"
URL="$FAKE_URL/big.bin"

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
  rm -f "$T/copy.bin"
  # shellcheck disable=SC2086
  "$BUILD/bin/kxtool" $cmd "$T/copy.bin" >/dev/null 2>&1 || { echo "kxtool ${cmd%% *} failed"; exit 1; }
  cmp -s "$T/big.bin" "$T/copy.bin" || { echo "kxtool ${cmd%% *}: copy differs"; exit 1; }
done

echo "64 MiB download, best of 5:"
echo "  curl -s -o /dev/null          ${CURL_MS} ms"
echo "  kxtool http-post (libcurl)    ${POST_MS} ms"
echo "  kxtool http-get (cpp-httplib) ${GET_MS} ms"
for pair in "http-post:$POST_MS" "http-get:$GET_MS"; do
  name=${pair%%:*}; ms=${pair##*:}
  # within 1.5x: ms * 2 <= curl * 3 (a floor of 20 ms keeps a tiny curl time from deciding alone)
  limit=$(( CURL_MS < 20 ? 20 : CURL_MS ))
  if [ $((ms * 2)) -le $((limit * 3)) ]; then v=ok; else v="BELOW TARGET"; fi
  echo "  $name within 1.5x of curl: $v"
done
