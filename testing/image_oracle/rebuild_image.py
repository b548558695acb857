#!/usr/bin/env python3
"""Rebuilds the raw image (".fpt", marked complete) and the container (".tor") of a folder from
the image format alone, and compares them byte for byte with the files the library wrote into
the folder's metadata folder.

usage: rebuild_image.py FOLDER [--time T] [--rid N]
Exit status 0 when both files are identical, 1 otherwise (the first differing offset is printed).
"""
import argparse
import hashlib
import os
import stat
import struct
import sys
import zlib

TAG = "a17e3c95d20b4f68e91c7d04b6a25f3e"
SKIP = [".", "..", "thumbs.db", TAG, "3f08d5b2e6a94c17b0d3e85a2c7f196d"]
MAGIC = 0x06A62820
SECTOR = 32768


def units(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [b[i] | (b[i + 1] << 8) for i in range(0, len(b), 2)]


def fold_lower(us):
    return [u + 32 if 0x41 <= u <= 0x5A else u for u in us]


def fold_upper(us):
    return [u - 32 if 0x61 <= u <= 0x7A else u for u in us]


SKIP_FOLDED = [fold_lower(units(s)) for s in SKIP]


def utf16z(s):
    return s.encode("utf-16-le") + b"\0\0"


# CRC-32C, reflected 0x82F63B78, register kept without the final complement.
CRC_TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
    CRC_TABLE.append(c)


def crc32c(reg, data):
    for b in data:
        reg = CRC_TABLE[(reg ^ b) & 0xFF] ^ (reg >> 8)
    return reg


def attributes_of(path, st):
    try:
        raw = os.getxattr(path, "user.swarmel.attrib")
        if len(raw) == 4:
            return struct.unpack("<I", raw)[0]
    except OSError:
        pass
    return 0x20 | (0 if st.st_mode & stat.S_IWUSR else 1)


def image_time(st):
    ft = 116444736000000000 + st.st_mtime_ns // 1000000000 * 10000000 + (st.st_mtime_ns % 1000000000) // 100
    if ft <= 116445835511627775:
        return 65535
    if ft > 159393309438372224:
        return 4294901760
    return (ft - 116444736000000000) // 10000000


def walk(root):
    """Folders in pre-order as (relative string, disk path); files in walk order; the hint."""
    base = os.path.abspath(root) + "/"
    folders, files = [], []
    hint = 0

    def visit(rel, disk):
        nonlocal hint
        folders.append(rel)
        index = len(folders) - 1
        names = [n for n in os.listdir(disk) if fold_lower(units(n)) not in SKIP_FOLDED]
        names.sort(key=lambda n: (fold_upper(units(n)), units(n)))
        listed = len(units(base)) + len(units(rel)) + (1 if rel else 0)
        children = []
        for n in names:
            p = os.path.join(disk, n)
            try:
                st = os.stat(p)
            except FileNotFoundError:
                continue
            if stat.S_ISDIR(st.st_mode):
                children.append(n)
            elif stat.S_ISREG(st.st_mode):
                files.append((index, n, st.st_size, image_time(st), attributes_of(p, st), p))
            else:
                continue
            hint += listed + len(units(n)) + 2
        for n in children:
            visit(rel + "\\" + n if rel else n, os.path.join(disk, n))

    visit("", root)
    return folders, files, hint


class Histogram:
    def __init__(self, data):
        count = [0] * 256
        last = [0] * 256
        for i, b in enumerate(data):
            count[b] += 1
            last[b] = i
        present = [v for v in range(256) if count[v]]
        present.sort(key=lambda v: (count[v] << 32) | last[v], reverse=True)
        self.count, self.last, self.ranked = count, last, present
        self.k = len(present) - 1

    def c(self, r):
        return self.count[self.ranked[r]]

    def fingerprint(self):
        k, h = self.k, self.k // 2
        second = self.ranked[1] if k >= 1 else (1 if self.ranked[0] == 0 else 0)
        r = self.ranked
        return struct.pack("<BBHHHHHBBH", r[0], second, self.c(k), self.c(h), self.c(0),
                           self.last[r[h]], self.last[r[k]], r[h], r[k], 0)

    def period(self, data):
        if self.k == 0:
            return 16
        if self.k >= 36:
            return 0
        p = 1 + self.k + sum((self.c(j) + 2) // self.c(self.k) - 1 for j in range(self.k))
        if p > 36:
            return 0
        for i in range(p, len(data)):
            if data[i] != data[i % p]:
                return 0
        return p


def record(head, flags, period, length):
    head = head.ljust(36, b"\0")
    return head + struct.pack("<I", length | (flags << 16) | (period << 24))


def sign(data):
    n = len(data)
    if n <= 36:
        return record(data, 0, n, n)
    h = Histogram(data)
    p = h.period(data)
    if p:
        return record(data[:36], 0, p, n)
    flags = 0
    if h.k < 4:
        flags = 0x60
    if n > 1400 and not flags & 0x40:
        outside = n - sum(h.c(r) for r in range(min(32, h.k + 1)))
        if outside < n // 8:
            flags |= 0x40
    return record(hashlib.md5(data).digest() + h.fingerprint(), flags, 0, n)


def sign_tail(buf):
    data = buf[SECTOR:]
    n = len(data)
    if n <= 36:
        return record(data, 0, n, n)
    h = Histogram(data)
    p = h.period(data)
    if p:
        return record(data[:36], 0, p, n)
    w = Histogram(buf[-SECTOR:])
    flags = 0x60 if w.k < 4 else 0
    return record(hashlib.md5(data).digest() + w.fingerprint(), flags, 0, n)


def file_sectors(path, size):
    if size == 0:
        return [bytes(40)]
    with open(path, "rb") as f:
        content = f.read()
    assert len(content) == size
    out, off = [], 0
    while off < size:
        rest = size - off
        length = rest if rest < 65536 else SECTOR
        piece = content[off:off + length]
        if length > SECTOR:
            out += [sign(piece[:SECTOR]), sign_tail(piece)]
        else:
            out.append(sign(piece))
        off += length
    return out


def build(root, created, rid):
    folders, files, hint = walk(root)
    order = sorted(range(len(files)), key=lambda i: -files[i][2])  # stable
    sectors, first = [], []
    last_data = 0
    for i in order:
        first.append(len(sectors))
        sectors += file_sectors(files[i][5], files[i][2])
        if files[i][2] > 36:
            last_data = len(sectors) - 1
    ft = 80 + 40 * len(sectors)
    table = ft + 32 * len(files)
    pos = table + 4 * len(folders) + 8
    folder_at = []
    strings = b""
    for s in folders:
        folder_at.append(pos + len(strings))
        strings += utf16z(s)
    names_at = table + 4 * len(folders) + 8 + len(strings)
    name_at = []
    for f in files:
        name_at.append(pos + len(strings))
        strings += utf16z(f[1])
    raw_len = 32 * len(files) + 4 * len(folders) + 8 + len(strings)
    tables_length = (raw_len + 7) // 8 * 8
    end = ft + tables_length

    by_name = sorted(range(len(folders)), key=lambda i: fold_lower(units(folders[i])))
    offsets = b"".join(struct.pack("<I", folder_at[i] - (table + 4 * j)) for j, i in enumerate(by_name))
    trailer = struct.pack("<II", (hint * 2) & 0xFFFFFFFF, names_at - table)
    string_area = (offsets + trailer + strings).ljust(end - table, b"\0")

    records = []
    for r, i in enumerate(order):
        folder, name, size, mtime, attrs, _ = files[i]
        at = ft + 32 * r
        records.append(struct.pack("<IIQIIII", first[r], 0xF0000000, size, mtime, (attrs & 0x127) | 0x2000,
                                   folder_at[folder] - at, name_at[i] - at))
    crc = crc32c(0xFFFFFFFF, string_area)
    for rec in records:
        crc = crc32c(crc, rec[0:4] + rec[8:32])
    total = sum(f[2] for f in files)
    head = struct.pack("<IIIIIIQIIII", MAGIC, created & 0xFFFFFFFF, rid & 0xFFFFFFFF, crc, ft, tables_length,
                       total, len(files), len(folders), last_data, len(sectors))
    body = head + b"".join(sectors) + b"".join(records) + string_area
    digest = hashlib.md5(body).digest()
    image = digest + bytes(16) + body
    assert len(image) == end

    stream = zlib.compress(image, 6)
    packed = struct.pack("<II", len(image), len(stream)) + stream
    container = struct.pack("<II", MAGIC, crc32c(0xFFFFFFFF, packed)) + packed + bytes(8)

    complete = bytearray(image)
    for r, i in enumerate(order):
        struct.pack_into("<I", complete, ft + 32 * r + 4, 0)
        if files[i][2] > 36:
            count = 1 if files[i][2] <= SECTOR else -(-files[i][2] // SECTOR)
            for s in range(first[r], first[r] + count):
                at = 80 + 40 * s + 38
                complete[at] = (complete[at] & 0xF3) | 0x80
    complete += bytes(-len(complete) % 4096)
    return bytes(complete), container, digest


def compare(what, ours, theirs_path):
    with open(theirs_path, "rb") as f:
        theirs = f.read()
    if ours == theirs:
        return True
    at = next((i for i in range(min(len(ours), len(theirs))) if ours[i] != theirs[i]), min(len(ours), len(theirs)))
    print(f"{what}: differs at byte {at} (rebuilt {len(ours)} bytes, written {len(theirs)})")
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--time", type=int, default=0)
    ap.add_argument("--rid", type=int, default=0)
    a = ap.parse_args()
    fpt, tor, digest = build(a.folder, a.time, a.rid)
    tag = os.path.join(a.folder, TAG, TAG)
    ok = compare(".fpt", fpt, tag + ".fpt") & compare(".tor", tor, tag + ".tor")
    print(digest.hex())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
