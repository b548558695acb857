#!/usr/bin/env bash
# 5,000 synchronous statements and 5,000 queued ones through the remote database client against
# the fake game-menu server's SQL service, beside a plain socket loop sending the same packages to
# the same fake over one connection, in the same run. The fake's accepts show the pool's reuse.
source "$(dirname "$0")/../lib.sh" "$@"
need_built "$BUILD/bin/bench_remotedb" "$BUILD/bin/fake-gamemenu"
start_server "$T/port" "$T/fake.out" "fake game-menu server" "$BUILD/bin/fake-gamemenu" --port 0 \
  --port-file "$T/port" --sql "$ROOT/testing/fake-gamemenu/schemas/gamedb.sql" --quiet
"$BUILD/bin/bench_remotedb" "$(cat "$T/port")" 5000
sleep 0.3
# The plain loop makes one connection per round (3); the rest are the client's.
accepts=$(( $(grep -c '^accept ' "$T/fake.out" || true) - 3 ))
if (( accepts <= 3 )); then verdict=ok; else verdict="BELOW TARGET"; fi
echo "client connections accepted by the fake: $accepts (at most 3) $verdict"
