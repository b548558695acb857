#!/usr/bin/python3
# A minimal HTTP BitTorrent tracker for bench/swarm's downloader anchor: it remembers the
# loopback port of every announcing peer per info-hash and answers with the compact list; each
# new peer's port is printed ("announce PORT").
#   http_tracker.py PORT
import struct
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

peers = {}


class Tracker(BaseHTTPRequestHandler):
    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query, encoding="latin-1")
        info_hash = query.get("info_hash", [""])[0]
        port = int(query.get("port", ["0"])[0])
        known = peers.setdefault(info_hash, set())
        others = b"".join(bytes([127, 0, 0, 1]) + struct.pack(">H", p) for p in known if p != port)
        if port not in known:
            print("announce", port, flush=True)
        known.add(port)
        body = b"d8:intervali5e5:peers%d:%se" % (len(others), others)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", int(sys.argv[1])), Tracker)
print("listening", flush=True)

server.serve_forever()
