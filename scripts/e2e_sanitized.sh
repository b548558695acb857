#!/usr/bin/env bash
# Builds the programs of the end-to-end scripts with sanitizers in their own trees and runs
# end-to-end scripts over them: `address,undefined` in build-asan, `thread` in build-tsan. Every
# program a script starts (the engines too, through the service manager, which passes the
# environment on) writes its reports under the report folder; any report fails the run.
#
#   scripts/e2e_sanitized.sh [asan|tsan|both] [SCRIPT...]     (default: both, two_engines)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WHICH=${1:-both}
shift || true
SCRIPTS=("${@:-two_engines}")
TARGETS=(swarmelsrv swarmelapi swarmelcore kxtool apitool srvtool svcctl fake-tracker fstool fake-peer)

run_with() {
  local kind=$1 sanitize=$2 build=$ROOT/build-$1
  cmake -S "$ROOT" -B "$build" -G Ninja -DSANITIZE="$sanitize" -DKX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j 8 --target "${TARGETS[@]}"
  local reports script rc=0
  reports=$(mktemp -d "/tmp/kx-$kind-reports-XXXXXX")
  for script in "${SCRIPTS[@]}"; do
    echo "== $kind: $script"
    ASAN_OPTIONS="log_path=$reports/asan" \
      UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
      TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:suppressions=$ROOT/testing/tsan.supp" \
      E2E_TIME_SCALE=${E2E_TIME_SCALE:-4} bash "$ROOT/testing/e2e/$script.sh" "$build/bin" "$build/dist" || rc=1
  done
  if compgen -G "$reports/*" >/dev/null; then
    echo "== $kind: sanitizer reports in $reports:" >&2
    head -n 60 "$reports"/* >&2
    rc=1
  else
    rmdir "$reports"
  fi
  return $rc
}

rc=0
[[ $WHICH == tsan ]] || run_with asan address,undefined || rc=1
[[ $WHICH == asan ]] || run_with tsan thread || rc=1
exit $rc
