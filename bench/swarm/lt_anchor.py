#!/usr/bin/python3
# The BitTorrent library anchor of bench/swarm, run as its users run it: every seeder and every
# leecher a process of its own on loopback (no DHT, LSD, UPnP, NAT-PMP or uTP: nothing but the
# peers named), a v1 torrent of 1 MiB pieces.
#
#   lt_anchor.py make SEED_DIR TORRENT [ANNOUNCE_URL]
#   lt_anchor.py seed TORRENT SAVE_PATH PORT default|tuned
#       seed mode (no hashing at start); prints "ready" once listening, then serves until ended.
#   lt_anchor.py leech TORRENT SAVE_PATH PORT default|tuned PEER_PORT...
#       times from add_torrent (the leecher's start) to the whole torrent; prints "first_ms N"
#       (the first payload byte), "done_ms N", "cpu_s X" (the process's user + system time) and
#       "rss_kb N" (its peak).
# "default" is the library's default settings; "tuned" the high-performance seed preset. Both
# allow several connections per address (every peer is on 127.0.0.1).
import os
import resource
import sys
import time

import libtorrent as lt


def settings(port, kind):
    s = lt.high_performance_seed() if kind == "tuned" else lt.default_settings()
    s.update({
        "listen_interfaces": f"127.0.0.1:{port}",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_outgoing_utp": False, "enable_incoming_utp": False,
        # every peer is on 127.0.0.1: without it a leecher that knows another leecher first
        # refuses the seeder's address
        "allow_multiple_connections_per_ip": True,
        "alert_mask": lt.alert.category_t.error_notification,
    })
    return s


def make(seed_dir, torrent, announce=None):
    fs = lt.file_storage()
    lt.add_files(fs, seed_dir)
    ct = lt.create_torrent(fs, 1 << 20, flags=lt.create_torrent.v1_only)
    if announce:
        ct.add_tracker(announce)
    lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(seed_dir)))
    with open(torrent, "wb") as f:
        f.write(lt.bencode(ct.generate()))


def seed(torrent, save_path, port, kind):
    ses = lt.session(settings(port, kind))
    ses.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_path,
                     "flags": lt.torrent_flags.seed_mode})
    print("ready", flush=True)
    while True:
        time.sleep(3600)


def leech(torrent, save_path, port, kind, peers):
    ses = lt.session(settings(port, kind))
    info = lt.torrent_info(torrent)
    t0 = time.monotonic()
    h = ses.add_torrent({"ti": info, "save_path": save_path})
    for p in peers:
        h.connect_peer(("127.0.0.1", int(p)))
    first = None
    while True:
        s = h.status()
        if s.errc.value():
            sys.exit(f"leecher error: {s.errc.message()}")
        if first is None and s.total_payload_download > 0:
            first = time.monotonic()
        if s.is_seeding:
            break
        time.sleep(0.005)
    done = time.monotonic()
    ru = resource.getrusage(resource.RUSAGE_SELF)
    print(f"first_ms {((first or done) - t0) * 1000:.0f}")
    print(f"done_ms {(done - t0) * 1000:.0f}")
    print(f"cpu_s {ru.ru_utime + ru.ru_stime:.2f}")
    print(f"rss_kb {ru.ru_maxrss}")


if __name__ == "__main__":
    verb, args = sys.argv[1], sys.argv[2:]
    if verb == "make":
        make(*args)
    elif verb == "seed":
        seed(args[0], args[1], args[2], args[3])
    elif verb == "leech":
        leech(args[0], args[1], args[2], args[3], args[4:])
    else:
        sys.exit(f"unknown verb {verb}")
