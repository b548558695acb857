#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # libraries
  libsqlite3-dev libssl-dev libcurl4-openssl-dev libcpp-httplib-dev libexpat1-dev
  zlib1g-dev libsimpleini-dev libtbb-dev libspdlog-dev libfmt-dev
  libprotobuf-dev protobuf-compiler
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 sqlite3 zip unzip rsync mktorrent time curl iproute2 util-linux procps socat
  # window toolkit, its offscreen tests and screenshots (Chinese glyphs); Unihan readings
  # for tools/gen_pinyin_l2.py
  qt6-base-dev xvfb fonts-wqy-microhei unicode-data
  # settings dialog tests: desktop-file-validate checks the autostart entry
  desktop-file-utils
  # anchors of bench/serve: the RC4 cipher (legacy provider) and gzip -6
  openssl gzip
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
