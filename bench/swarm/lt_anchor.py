#!/usr/bin/python3
# The BitTorrent library anchor of bench/swarm: one seeder and one leecher session in one process
# on loopback, the leecher told the seeder's address (no DHT, LSD, UPnP, NAT-PMP or uTP).
#   lt_anchor.py SEED_DIR LEECH_DIR
# Prints "ms N" (the leecher's start to completion) and "rss_kb N" (the process's peak).
import os
import resource
import sys
import time

import libtorrent as lt

seed_dir, leech_dir = sys.argv[1], sys.argv[2]
fs = lt.file_storage()
lt.add_files(fs, seed_dir)
ct = lt.create_torrent(fs, 4 << 20)
lt.set_piece_hashes(ct, os.path.dirname(seed_dir))
info = lt.torrent_info(ct.generate())


def session(port):
    return lt.session({
        "listen_interfaces": f"127.0.0.1:{port}",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "send_buffer_watermark": 8 << 20, "max_out_request_queue": 2000,
        "max_allowed_in_request_queue": 4000, "aio_threads": 8, "hashing_threads": 4,
        "alert_mask": lt.alert.category_t.error_notification,
    })


seeder = session(6891)
seed = seeder.add_torrent({"ti": info, "save_path": os.path.dirname(seed_dir),
                           "flags": lt.torrent_flags.seed_mode})
leecher = session(6892)
t0 = time.monotonic()
leech = leecher.add_torrent({"ti": lt.torrent_info(info), "save_path": leech_dir})
leech.connect_peer(("127.0.0.1", 6891))
while not leech.status().is_seeding:
    s = leech.status()
    if s.errc.value():
        sys.exit(f"leecher error: {s.errc.message()}")
    time.sleep(0.01)
ms = (time.monotonic() - t0) * 1000
print(f"ms {ms:.0f}")
print(f"rss_kb {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")
