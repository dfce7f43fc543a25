# A viewer driven line by line, for the connection server's tests. Each
# command on standard input is answered with one line on standard output:
#
#   wsauth PORT METHOD SECRET [USER] the same over a websocket.
#   auth PORT METHOD SECRET [USER]  a new connection (the previous one is
#                                   closed): hello, remote-control intent, the
#                                   offered methods, then METHOD with SECRET
#                                   ("-" for none; for method 9 the token in
#                                   hex). Answers "methods M.. result R TOKEN"
#                                   (TOKEN in hex, "-" without one), or
#                                   "methods M.. error CODE TEXT" when the
#                                   server refuses before any method.
#   open SESSION                    on the authenticated connection:
#                                   encryption, multichannel packets, the
#                                   session list and SESSION selected, then
#                                   the open of channel 5 "VIDEO" sent.
#                                   Answers "sessions ID..".
#   status                          waits for the channel's status
#                                   ("status S").
#   from ADDRESS                    later connections come from that local
#                                   address ("from 127.0.0.2"; answers "ok").
#   drop                            closes the connection at once ("dropped").
#   bye                             says goodbye and waits for the close
#                                   ("closed").
#   quit
import base64
import os
import socket
import plistlib
import struct
import sys

from telvane_peers.tlp_viewer import PRIME, Connection, data_field, read_varint
from telvane_peers.tlp_session_viewer import encrypted_packets, exchange_info, read_data
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
import hashlib


class WebSocket:
    """A byte stream over a websocket: each send one masked binary frame,
    received frames' payloads joined."""

    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(('GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n'
                           'Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n'
                           'Sec-WebSocket-Version: 13\r\n\r\n' % (port, key)).encode())
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise EOFError
            head += chunk
        assert head.startswith(b'HTTP/1.1 101'), head
        self.frames = b''

    def sendall(self, data):
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = bytes([0x82, 0x80 | n])
        elif n < 65536:
            header = bytes([0x82, 0x80 | 126]) + struct.pack('>H', n)
        else:
            header = bytes([0x82, 0x80 | 127]) + struct.pack('>Q', n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def recv(self, _):
        while True:
            if len(self.frames) >= 2:
                n = self.frames[1] & 0x7F
                at = 2
                if n == 126:
                    n, at = struct.unpack('>H', self.frames[2:4])[0], 4
                elif n == 127:
                    n, at = struct.unpack('>Q', self.frames[2:10])[0], 10
                if len(self.frames) >= at + n:
                    payload = self.frames[at:at + n]
                    self.frames = self.frames[at + n:]
                    if payload:
                        return payload
                    continue
            chunk = self.sock.recv(65536)
            if not chunk:
                return b''
            self.frames += chunk

    def close(self):
        self.sock.close()


def authenticate(c, method, secret, user):
    c.send_record(0, b'TLP001.004.000\0')
    c.expect(1)
    c.varint = True
    c.send_record(11, data_field(bytes([101])))
    code, body = c.receive()
    if code == 101:
        err, pos = read_varint(body, 0)
        text, _ = read_data(body, pos)
        return 'methods - error %d %s' % (err, text.decode()), None
    assert code == 12, 'expected methods, got %d' % code
    n, pos = read_varint(body, 0)
    offered = ' '.join(str(m) for m in body[pos:pos + n])
    c.send_record(13, bytes([method]))
    code, challenge = c.receive()
    if code != 14:
        return 'methods %s refused %d' % (offered, code), None
    _, length = struct.unpack('<HH', challenge[:4])
    server_public = int.from_bytes(challenge[4 + length:4 + 2 * length], 'big')
    y = int.from_bytes(os.urandom(128), 'big')
    public = pow(2, y, PRIME)
    shared = pow(server_public, y, PRIME)
    raw = shared.to_bytes((shared.bit_length() + 7) // 8, 'big')
    key = hashlib.md5(raw + bytes(128 - len(raw))).digest()
    if method == 9:
        secret_bytes = bytes.fromhex(secret)
    else:
        secret_bytes = b'' if secret == '-' else secret.encode()
    block = data_field(user.encode()) + data_field(secret_bytes)
    block += bytes(-len(block) % 128)
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    c.send_record(17, data_field(ecb.update(block) + ecb.finalize() + public.to_bytes(128, 'big')))
    code, result = c.receive()
    if code == 101:
        err, pos = read_varint(result, 0)
        return 'methods %s error %d' % (offered, err), None
    assert code == 16, 'expected a result, got %d' % code
    value, has_token = struct.unpack('<iB', result[:5])
    token = result[5:69].hex() if has_token else '-'
    return 'methods %s result %d %s' % (offered, value, token), key


def open_channel(c, key, session):
    p = encrypted_packets(c, key)
    exchange_info(p)
    p.send_record(42)
    listing, _ = read_data(p.expect(43), 0)
    sessions = plistlib.loads(listing)['sessions']
    p.send_record(44, data_field(session.encode()))
    p.expect(45)
    p.send_record(50, bytes([10]) + data_field(b'VIDEO'))
    return 'sessions %s' % ' '.join(s.get('sessionID', '?') for s in sessions), p


def channel_status(p):
    body = p.expect(51)
    _, pos = read_varint(body, 0)
    status, _ = read_varint(body, pos)
    return 'status %d' % status


def main():
    c = key = packets = source = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] in ('auth', 'wsauth'):
                if c:
                    c.sock.close()
                if words[0] == 'auth':
                    c = Connection(int(words[1]), source=source)
                else:
                    c = Connection.__new__(Connection)
                    c.sock = WebSocket(int(words[1]))
                    c.varint, c.raw, c.plain = False, b'', b''
                    c.encryptor = c.decryptor = None
                    c.skipped_first = False
                packets = None
                answer, key = authenticate(c, int(words[2]), words[3], words[4] if len(words) > 4 else '')
            elif words[0] == 'open':
                answer, packets = open_channel(c, key, words[1])
            elif words[0] == 'status':
                answer = channel_status(packets)
            elif words[0] == 'from':
                source = words[1]
                answer = 'ok'
            elif words[0] == 'drop':
                c.sock.close()
                c = packets = None
                answer = 'dropped'
            elif words[0] == 'bye':
                if packets:
                    packets.send_record(53, bytes([0]))
                else:
                    c.send_record(53, bytes([0]))
                try:
                    while True:
                        c._fill()
                except (EOFError, ConnectionResetError):
                    pass
                answer = 'closed'
            else:
                break
        except (EOFError, ConnectionResetError, BrokenPipeError):
            answer = 'eof'
        except Exception as e:  # reported, so that the test shows it
            answer = 'failed %r' % (e,)
        print(answer, flush=True)
