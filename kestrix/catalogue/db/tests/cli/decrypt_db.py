#!/usr/bin/env python3
"""Independent reader of the encrypted database page format, in plain Python.

usage: decrypt_db.py FILE KEYHEX > plain.db
Checks every page's Poly1305 tag and writes the decrypted database (reserve bytes zeroed), so
that any SQLite can read it. Exits non-zero at the first page that does not authenticate.
"""
import hashlib
import struct
import sys

MASK = 0xFFFFFFFF


def rotl(v, c):
    return ((v << c) & MASK) | (v >> (32 - c))


def chacha_block(key, counter, nonce):
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]
    state += list(struct.unpack("<8I", key)) + [counter & MASK] + list(struct.unpack("<3I", nonce))
    x = state[:]

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & MASK; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & MASK; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & MASK; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & MASK; x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(10):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return struct.pack("<16I", *[(x[i] + state[i]) & MASK for i in range(16)])


def chacha_xor(key, nonce, counter, data):
    out = bytearray()
    for i in range(0, len(data), 64):
        stream = chacha_block(key, counter + i // 64, nonce)
        out += bytes(a ^ b for a, b in zip(data[i:i + 64], stream))
    return bytes(out)


def poly1305(key, msg):
    r = int.from_bytes(key[:16], "little") & 0x0FFFFFFC0FFFFFFC0FFFFFFC0FFFFFFF
    s = int.from_bytes(key[16:], "little")
    p = (1 << 130) - 5
    acc = 0
    for i in range(0, len(msg), 16):
        acc = (acc + int.from_bytes(msg[i:i + 16] + b"\x01", "little")) * r % p
    return ((acc + s) % (1 << 128)).to_bytes(16, "little")


def main():
    data = open(sys.argv[1], "rb").read()
    password = bytes.fromhex(sys.argv[2])
    page_size = struct.unpack(">H", data[16:18])[0]
    page_size = 65536 if page_size == 1 else page_size
    if data[20] != 32:
        sys.exit("reserve is %d, not 32" % data[20])
    key = hashlib.pbkdf2_hmac("sha256", password, data[:16], 64007, 32)
    n = page_size - 32
    out = bytearray()
    for pgno in range(1, len(data) // page_size + 1):
        page = data[(pgno - 1) * page_size:pgno * page_size]
        nonce = page[n:n + 16]
        counter = struct.unpack("<I", nonce[12:])[0] ^ pgno
        otk = chacha_xor(key, nonce[:12], counter, bytes(64))
        if poly1305(otk[:32], page[:n + 16]) != page[n + 16:]:
            sys.exit("page %d does not authenticate" % pgno)
        skip = 24 if pgno == 1 else 0
        body = chacha_xor(otk[32:], nonce[:12], (counter + 1) & MASK, page[skip:n])
        if pgno == 1:
            body = b"SQLite format 3\x00" + page[16:24] + body
        out += body + bytes(32)
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
