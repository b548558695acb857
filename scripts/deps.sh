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
  python3 jq sqlite3 zip unzip rsync mktorrent time curl iproute2 util-linux procps socat
  # window toolkit, its offscreen tests and screenshots (Chinese glyphs); Unihan readings
  # for tools/gen_pinyin_l2.py
  qt6-base-dev xvfb fonts-wqy-microhei unicode-data
  # Qt's own dialogs (the folder picker) in Chinese
  qt6-translations-l10n
  # a tray host under Xvfb for the main window's tray icon; xdotool chooses its menu items
  trayer x11-utils xdotool
  # settings dialog tests: desktop-file-validate checks the autostart entry
  desktop-file-utils
  # anchors of bench/serve: the RC4 cipher (legacy provider) and gzip -6
  openssl gzip
  # anchors of bench/swarm: a BitTorrent library's Python binding and a command-line downloader
  python3-libtorrent aria2
  # the German locale the number-format tests run under (a decimal comma)
  locales
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# de_DE.UTF-8 for the tests that prove number texts ignore the locale; made from the locales
# package's sources when the system has not generated it.
ensure_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf8' && return 0
  echo "deps.sh: generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_locale
