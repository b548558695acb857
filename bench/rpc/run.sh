#!/usr/bin/env bash
# 100,000 GetLastChange calls through the folder manager's RPC on one connection, beside a raw
# Unix-socket echo pair moving frames of the same sizes in the same run; then 16 connections of
# each at once; then 20 GetFolderList calls of 18,517 folders (about 21 MB each) from an engine
# in the benchmark's process beside the echo pair moving replies of the same size, with the
# service's own share of each call (the method called in-process) printed and the goal held on
# what the transport adds to it.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_rpc"
"$BUILD/bin/bench_rpc" 100000 20
