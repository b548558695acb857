#!/usr/bin/env bash
# 100,000 GetLastChange calls through the folder manager's RPC on one connection, beside a raw
# Unix-socket echo pair moving frames of the same sizes in the same run; then 16 connections of
# each at once.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_rpc"
"$BUILD/bin/bench_rpc" 100000
