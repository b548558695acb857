#!/usr/bin/env bash
# 20,000 package exchanges (1 KiB request, 4 KiB reply) through the package transport on loopback,
# with and without a stop event, beside a plain socket loop of the same sizes against the same
# server in the same run.
source "$(dirname "$0")/../lib.sh" "$@"
"$BUILD/bin/bench_transport" 20000
