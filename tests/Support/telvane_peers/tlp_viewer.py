# A viewer of the remote-control protocol written from the wire description
# alone: hello, intent, methods, access-code authentication over the
# second-generation Diffie-Hellman exchange, the switch to the encrypted
# stream, an encrypted ping, and bye. Prints one line per step. Other
# viewers import its connection and authentication.
#
# usage: tlp_viewer.py PORT ACCESS_CODE
import hashlib
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# RFC 2409, second Oakley group.
PRIME = int(
    'FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74'
    '020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437'
    '4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED'
    'EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF', 16)


def varint(v):
    raw = ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF
    out = bytearray()
    while raw >= 0x80:
        out.append((raw & 0x7F) | 0x80)
        raw >>= 7
    out.append(raw)
    return bytes(out)


def read_varint(data, pos):
    raw, shift = 0, 0
    while True:
        if pos >= len(data):
            return None, pos
        b = data[pos]
        pos += 1
        raw |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            break
    return (raw >> 1) ^ -(raw & 1), pos


def data_field(b):
    return varint(len(b)) + b


class Connection:
    def __init__(self, port, sock=None, source=None):
        # sock: an already connected stream of another transport (ZUDP);
        # source: the local address to connect from (another loopback one).
        self.sock = sock or socket.create_connection(('127.0.0.1', port), timeout=20,
                                                     source_address=(source, 0) if source else None)
        self.varint = False
        self.raw = b''        # bytes received and not yet used
        self.plain = b''      # decrypted stream bytes not yet cut into records
        self.encryptor = None
        self.decryptor = None
        self.skipped_first = False

    def send_record(self, code, body=b''):
        if self.varint:
            c = varint(code)
            record = varint(len(c) + len(body)) + c + body
        else:
            record = struct.pack('<HH', code, len(body)) + body
        self.send_bytes(record)

    def send_bytes(self, data):
        if not self.encryptor:
            self.sock.sendall(data)
            return
        # Frames: 16-bit big-endian length, payload, filler to a block.
        for at in range(0, len(data), 65000):
            piece = data[at:at + 65000]
            frame = struct.pack('>H', len(piece)) + piece
            frame += os.urandom(-len(frame) % 16)
            self.sock.sendall(self.encryptor.update(frame))

    def start_encryption(self, key):
        cipher = Cipher(algorithms.AES(key), modes.CBC(bytes(16)))
        self.encryptor = cipher.encryptor()
        self.decryptor = cipher.decryptor()
        # The stream opens with one random block.
        self.sock.sendall(self.encryptor.update(os.urandom(16)))

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.raw += chunk

    def _stream(self):
        # Plain: the raw bytes. Encrypted: the payloads of whole frames.
        if not self.decryptor:
            return self.raw
        whole = len(self.raw) // 16 * 16
        self.plain += self.decryptor.update(self.raw[:whole])
        self.raw = self.raw[whole:]
        if not self.skipped_first and len(self.plain) >= 16:
            self.plain = self.plain[16:]
            self.skipped_first = True
        payload = b''
        pos = 0
        while self.skipped_first and len(self.plain) - pos >= 2:
            n = struct.unpack('>H', self.plain[pos:pos + 2])[0]
            size = (n + 2 + 15) // 16 * 16
            if len(self.plain) - pos < size:
                break
            payload += self.plain[pos + 2:pos + 2 + n]
            pos += size
        self.plain = self.plain[pos:]
        self.payload = getattr(self, 'payload', b'') + payload
        return self.payload

    def _consume(self, n):
        if self.decryptor:
            self.payload = self.payload[n:]
        else:
            self.raw = self.raw[n:]

    def receive(self):
        while True:
            data = self._stream()
            if self.varint:
                length, pos = read_varint(data, 0)
                if length is not None and len(data) - pos >= length:
                    code, body_at = read_varint(data, pos)
                    record = (code, data[body_at:pos + length])
                    self._consume(pos + length)
                    return record
            elif len(data) >= 4:
                code, length = struct.unpack('<HH', data[:4])
                if len(data) >= 4 + length:
                    self._consume(4 + length)
                    return code, data[4:4 + length]
            self._fill()

    def expect(self, code):
        got, body = self.receive()
        assert got == code, 'expected %d, got %d (%s)' % (code, got, body.hex())
        return body


def authenticate(c, access_code, method=5):
    """Hello, intent, methods and the access code over the second-generation
    exchange. Prints each step; answers the result code and the key. With
    method 2 or 3 (ask the local user) the code is not used and the result
    comes once the local user answered."""
    c.send_record(0, b'TLP001.004.000\0')
    hello = c.expect(1)
    print('hello', hello[:14].decode())
    c.varint = True

    c.send_record(11, data_field(bytes([101])))
    methods = c.expect(12)
    n, pos = read_varint(methods, 0)
    print('methods', ' '.join(str(m) for m in methods[pos:pos + n]))

    c.send_record(13, bytes([method]))
    challenge = c.expect(14)
    g, length = struct.unpack('<HH', challenge[:4])
    prime = int.from_bytes(challenge[4:4 + length], 'big')
    server_public = int.from_bytes(challenge[4 + length:4 + 2 * length], 'big')
    assert (g, length, prime) == (2, 128, PRIME), 'unexpected group'

    y = int.from_bytes(os.urandom(128), 'big')
    public = pow(2, y, PRIME)
    shared = pow(server_public, y, PRIME)
    secret = shared.to_bytes((shared.bit_length() + 7) // 8, 'big')
    key = hashlib.md5(secret + bytes(128 - len(secret))).digest()
    block = data_field(b'') + data_field(access_code)
    block += bytes(-len(block) % 128)
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    response = ecb.update(block) + ecb.finalize() + public.to_bytes(128, 'big')
    c.send_record(17, data_field(response))

    result = c.expect(16)
    code, has_token = struct.unpack('<iB', result[:5])
    token = result[5:69] if has_token else b''
    print('result', code, 'token', len(token))
    return code, key


def main():
    port, access_code = int(sys.argv[1]), sys.argv[2].encode()
    c = Connection(port)
    code, key = authenticate(c, access_code)
    if code != 0:
        return

    c.send_record(6, bytes([1]))
    status = c.expect(7)
    print('status', struct.unpack('<i', status[:4])[0])
    c.start_encryption(key)
    c.send_record(62)
    c.expect(61)
    print('pong')
    c.send_record(53, varint(0))
    try:
        while True:
            c._fill()
    except (EOFError, ConnectionResetError):
        print('closed')
