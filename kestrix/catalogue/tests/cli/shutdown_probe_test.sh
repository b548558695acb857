#!/usr/bin/env bash
# The checks of the shutdown probe, for every build of it (the catalogue's objects alone, with the
# download task manager, with the real server clients): RUNS random first-use orders, each of
# which must end, then each CASE the build's test names.
# usage: shutdown_probe_test.sh PROBE RUNS [CASE...]
#   CASE  "WHAT|ARGUMENTS|MAX_MS|PATTERN[|PATTERN...]": the probe run with ARGUMENTS (split on
#         spaces) must exit 0, within MAX_MS milliseconds unless that is empty, and its standard
#         output must match every bash PATTERN; WHAT names the case in a failure.
set -uo pipefail
PROBE=$1
RUNS=$2
shift 2
fail() { echo "FAIL: $*"; exit 1; }

for i in $(seq "$RUNS"); do
  out=$("$PROBE" --random-order --stop-ms 1000 2>&1) || fail "random run $i: $out"
done

err=$(mktemp)
trap 'rm -f "$err"' EXIT
for case in "$@"; do
  IFS='|' read -r -a field <<<"$case"
  what=${field[0]}
  read -r -a args <<<"${field[1]}"
  max_ms=${field[2]}
  start=$(date +%s%N)
  out=$("$PROBE" "${args[@]}" 2>"$err") || fail "$what: $out $(<"$err")"
  if [[ -n $max_ms ]]; then
    (( ($(date +%s%N) - start) / 1000000 < max_ms )) || fail "$what took longer than $max_ms ms"
  fi
  for pattern in "${field[@]:3}"; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    [[ $out == $pattern ]] || fail "$what: $out $(<"$err")"
  done
done
echo "ok"
