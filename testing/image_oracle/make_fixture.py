#!/usr/bin/env python3
"""Writes the small folder that the image rebuild is checked on: every sector rule, the size
edges, equal sizes, nested folders, skipped names, an emulated attribute and a clamped time.

usage: make_fixture.py DIR   (DIR must not exist)
"""
import os
import random
import sys

rng = random.Random(8049)


def text(n):
    words = ["game", "level", "map", "the", "of", "sound", "texture", "player", "\r\n", "=", "1", "config"]
    out = ""
    while len(out) < n:
        out += rng.choice(words) + " "
    return out[:n].encode()


def rand(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


FILES = {
    "empty.dat": b"",
    "one.dat": b"x",
    "inline36.dat": rand(36),
    "signed37.dat": rand(37),
    "sector.bin": rand(32768),
    "sector_plus1.bin": rand(32769),
    "two_plus1.bin": rand(65537),
    "zeros.bin": bytes(70000),
    "abc.bin": b"abc" * 20000 + b"ab",
    "few_values.bin": bytes(rng.choice(b"\x00\x01\x02") for _ in range(50000)),
    "tail_window.bin": rand(40000) + bytes(100),
    "Data/readme.txt": text(100000),
    "Data/Same_b.dat": rand(5000),
    "Data/same_a.dat": rand(5000),
    "Data/_under.dat": rand(100),
    "Data/sub/Deep/Thumbs.DB": b"never indexed",
    "Data/sub/Deep/leaf.txt": text(3000),
    "Data/sub/THUMBS.db/hidden.txt": b"a folder of that name is skipped too",
    "z_last/old.txt": b"written before 1970-01-02",
}


def main():
    root = sys.argv[1]
    os.makedirs(root)
    for rel, data in FILES.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1700000000, 1700000000 + len(data)))
    os.utime(os.path.join(root, "z_last/old.txt"), (1000, 1000))
    try:
        os.setxattr(os.path.join(root, "Data/readme.txt"), "user.swarmel.attrib", (0x2023).to_bytes(4, "little"))
    except OSError:
        pass  # no user xattrs here: the derived word is checked instead
    os.chmod(os.path.join(root, "one.dat"), 0o444)


if __name__ == "__main__":
    main()
