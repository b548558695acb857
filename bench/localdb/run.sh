#!/usr/bin/env bash
# The encrypted local database next to plain SQLite (100,000 inserts in one transaction, then a
# full scan on a fresh connection), and kxtool md5 next to md5sum on the same 512 MiB file.
source "$(dirname "$0")/../lib.sh" "$@"

"$BUILD/bin/bench_localdb" "$T" 100000 5 > "$T/figures"
read -r _ c_ins c_scan c_open < <(grep '^codec' "$T/figures")
read -r _ p_ins p_scan p_open < <(grep '^plain' "$T/figures")
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
echo "100,000 inserts, one transaction: codec ${c_ins} ms | plain SQLite ${p_ins} ms (x$(ratio "$c_ins" "$p_ins"), limit 1.5) $(goal "$c_ins <= 1.5 * $p_ins")"
echo "cold full scan:                   codec ${c_scan} ms | plain SQLite ${p_scan} ms (x$(ratio "$c_scan" "$p_scan"), limit 3) $(goal "$c_scan <= 3 * $p_scan")"
echo "open with key derivation:         codec ${c_open} ms | plain SQLite ${p_open} ms"

head -c 512M /dev/urandom > "$T/m.bin"
md5sum "$T/m.bin" > /dev/null  # in the page cache for both
ours=$(best_ms 3 "$BUILD/bin/kxtool" md5 "$T/m.bin")
anchor=$(best_ms 3 md5sum "$T/m.bin")
[ "$("$BUILD/bin/kxtool" md5 "$T/m.bin")" = "$(md5sum "$T/m.bin" | cut -d' ' -f1)" ] || { echo "md5 differs"; exit 1; }
echo "md5 of 512 MiB:                   kxtool md5 ${ours} ms | md5sum ${anchor} ms (x$(ratio "$ours" "$anchor"), limit 1.5) $(goal "$ours <= 1.5 * $anchor")"
