#!/usr/bin/env python3
"""fake-tracker as a program: its knobs shape the replies, stdin lines steer it, and the events
file holds one JSON line per TCP request and UDP datagram. Bytes are built here from the wire
tables, independently of the fake's own code."""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
NODE = (1 << 32) | 5


def header(node, msg_type, argument, length):
    return struct.pack('<QII', (node & 0xFFFFFFFFFFFF) | msg_type << 48, argument, length)


def recv_exact(sock, n):
    data = b''
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return data
        data += part
    return data


def reply(sock):
    head = recv_exact(sock, 16)
    if len(head) < 16:
        return None
    addr, flag, msg_type, _arg, length = struct.unpack('<4sHHII', head)
    return addr, flag, msg_type, recv_exact(sock, length)


def fail(text):
    print('FAIL:', text)
    sys.exit(1)


with tempfile.TemporaryDirectory() as tmp:
    port_file = os.path.join(tmp, 'port')
    events = os.path.join(tmp, 'events.jsonl')
    groups = struct.pack('<IIII', 7, 1, 10, 1) + bytes([192, 168, 0, 1, 192, 168, 0, 2])
    proc = subprocess.Popen([BIN, '--port-file', port_file, '--events', events, '--quiet', '--interval', '330',
                             '--limits', '64,16', '--mode', '5', '--logon-body', groups.hex(), '--body-len', '3',
                             '--close-after', '4'],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.02)
        port = int(open(port_file).read())
        first = proc.stdout.readline()
        if f'listening 127.0.0.1:{port} udp ' not in first:
            fail(f'first line: {first!r}')
        udp_port = int(first.split()[-1])

        sock = socket.create_connection(('127.0.0.1', port))
        sock.sendall(header(NODE, 0, 9, 0))
        addr, flag, msg_type, body = reply(sock)
        if (addr, flag, msg_type, body) != (bytes([127, 0, 0, 1]), 0, 0, groups):
            fail(f'logon reply {addr} {flag} {msg_type} {body.hex()}')
        block = bytes([127, 0, 0, 1, 127, 0, 0, 1]) + bytes(4) + struct.pack('<HHHHI', 0, 9927, 0, 0, 0x300)
        sock.sendall(header(NODE, 1, 0xFFFFFFFF, 40) + block + b'oejyvcyc/abcdefg')
        _, _, msg_type, body = reply(sock)
        if msg_type != 1 or body != struct.pack('<IIIIQ', 1, 330, 64, 16, 5):
            fail(f'registration reply {msg_type} {body.hex()}')
        ids = bytes(range(32))
        sock.sendall(header(NODE, 3, 1, 32) + ids)
        _, _, msg_type, body = reply(sock)
        if msg_type != 3 or body != bytes(3):
            fail(f'announcement reply {msg_type} {body.hex()}')
        sock.sendall(header(NODE, 8, 0, 16) + ids[:16])
        _, _, msg_type, body = reply(sock)
        if msg_type != 8 or body != ids[:16]:
            fail(f'peer list reply {msg_type} {body.hex()} (the asker is no peer of its own)')
        sock.sendall(header(NODE, 5, 0xFFFFFFFF, 16) + ids[:16])
        if reply(sock) is not None:
            fail('the fifth request was answered despite --close-after 4')
        sock.close()

        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(('127.0.0.1', 0))
        udp.sendto(header(NODE, 7, 24, 24) + bytes(24), ('127.0.0.1', udp_port))
        time.sleep(0.3)
        proc.stdin.write(f'restart-notice {NODE}\nrestart-notice 99\nrefuse on\n')
        proc.stdin.flush()
        udp.settimeout(5)
        notice = udp.recv(100)
        if struct.unpack('<4sHHII', notice)[2] != 127:
            fail(f'restart notice {notice.hex()}')
        answers = [proc.stdout.readline().strip() for _ in range(3)]
        if answers != [f'restart-notice sent {NODE}', 'restart-notice unknown 99', 'refuse on']:
            fail(f'stdin answers {answers}')
        sock = socket.create_connection(('127.0.0.1', port))
        sock.sendall(header(NODE, 0, 7, 0))
        _, _, msg_type, _ = reply(sock)
        if msg_type != 127:
            fail(f'refused logon answered with {msg_type}')
        sock.close()
        time.sleep(0.3)
    finally:
        proc.terminate()
        proc.wait(10)

    lines = [json.loads(l) for l in open(events)]
    got = [(e['channel'], e['type'], e['argument'], e['length'], len(e['ids'])) for e in lines]
    want = [('tcp', 0, 9, 0, 0), ('tcp', 1, 0xFFFFFFFF, 40, 0), ('tcp', 3, 1, 32, 2), ('tcp', 8, 0, 16, 1),
            ('tcp', 5, 0xFFFFFFFF, 16, 1), ('udp', 7, 24, 24, 0), ('tcp', 0, 7, 0, 0)]
    if got != want:
        fail(f'events {got}')
    if lines[1].get('name') != 'oejyvcyc/abcdefg' or lines[2]['ids'][1] != bytes(range(16, 32)).hex():
        fail(f'event details {lines[1]} {lines[2]}')
    if any(e['node'] != NODE for e in lines) or lines[5]['received'] != 40:
        fail(f'event nodes or sizes {lines}')
print('ok')
