#!/usr/bin/env bash
# Indexes the fixture folder with fstool (16 threads), rebuilds both tag files with the
# independent script, and requires identical bytes and the same printed ContentId.
# usage: run_oracle.sh FSTOOL PYTHON SCRATCH
set -euo pipefail
fstool=$1 python=$2
here=$(cd "$(dirname "$0")" && pwd)
# A folder of this run's own, so two test runs over one build folder never share it.
mkdir -p "$(dirname "$3")"
scratch=$(mktemp -d "$3.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$python" "$here/make_fixture.py" "$scratch/fixture"
id=$("$fstool" create "$scratch/fixture" --time 1700000000 --rid 8049 --threads 16)
rebuilt=$("$python" "$here/rebuild_image.py" "$scratch/fixture" --time 1700000000 --rid 8049)
echo "fstool $id, rebuilt $rebuilt"
[ "$id" = "$rebuilt" ]
