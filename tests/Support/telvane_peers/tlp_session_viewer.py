# A viewer that reaches a user session through the service: it
# authenticates with the access code, switches to the encrypted stream and to
# multichannel packets, exchanges client and server information, lists the
# sessions (the list is a binary property list) and selects one, opens
# "VIDEO" as channel 5, has messages of several sizes echoed on it, closes
# it and then waits for the service's error message. Prints one line per
# step.
#
# usage: tlp_session_viewer.py PORT ACCESS_CODE SESSION_ID
import os
import plistlib
import struct
import sys

from telvane_peers.tlp_viewer import Connection, authenticate, data_field, read_varint, varint


def packet(kind, channel, payload):
    return bytes([kind]) + varint(channel) + varint(len(payload)) + payload


class Packets:
    """Multichannel packets on an authenticated, encrypted connection."""

    def __init__(self, c):
        self.c = c
        self.records = b''   # channel-0 bytes, varint-framed records
        self.data = {}       # channel -> bytes received

    def send_record(self, code, body=b''):
        c = varint(code)
        self.c.send_bytes(packet(0, 0, varint(len(c) + len(body)) + c + body))

    def send_data(self, channel, data):
        for at in range(0, len(data), 65536):
            self.c.send_bytes(packet(0, channel, data[at:at + 65536]))

    def _take_packet(self):
        data = self.c._stream()
        if len(data) < 1:
            return False
        channel, pos = read_varint(data, 1)
        if channel is None:
            return False
        if data[0] & 0x80:
            _, pos = read_varint(data, pos)
        length, pos = read_varint(data, pos) if pos < len(data) else (None, pos)
        if length is None or len(data) - pos < length:
            return False
        payload = data[pos:pos + length]
        self.c._consume(pos + length)
        if data[0] == 0 and channel == 0:
            self.records += payload
        elif data[0] == 0:
            self.data[channel] = self.data.get(channel, b'') + payload
        return True

    def _pump(self):
        if not self._take_packet():
            self.c._fill()

    def record(self):
        while True:
            length, pos = read_varint(self.records, 0)
            if length is not None and len(self.records) - pos >= length:
                code, body_at = read_varint(self.records, pos)
                body = self.records[body_at:pos + length]
                self.records = self.records[pos + length:]
                return code, body
            self._pump()

    def expect(self, code):
        while True:
            got, body = self.record()
            if got == code:
                return body
            if got != 60:  # network information comes when it comes
                raise AssertionError('expected %d, got %d (%s)' % (code, got, body.hex()))

    def channel_bytes(self, channel, count):
        while len(self.data.get(channel, b'')) < count:
            self._pump()
        return self.data[channel]


def encrypted_packets(c, key):
    """Switches an authenticated connection to the encrypted stream and then
    to multichannel packets; the packets."""
    c.send_record(6, bytes([1]))
    c.expect(7)
    c.start_encryption(key)
    c.send_record(10)
    return Packets(c)


def exchange_info(p):
    """Sends the client's information and reads the server's."""
    p.send_record(40, data_field(b'linux') + data_field(b'6.1'))
    return p.expect(41)


def open_channel(p, number, name):
    """Asks for the module NAME on channel NUMBER; the channel and the
    result the server answers."""
    p.send_record(50, varint(number) + data_field(name))
    status = p.expect(51)
    channel, pos = read_varint(status, 0)
    result, _ = read_varint(status, pos)
    return channel, result


class Channel:
    """Module messages on one channel: zig-zag varint length, then the body."""

    def __init__(self, packets, number):
        self.p = packets
        self.number = number

    def send(self, body):
        self.p.send_data(self.number, varint(len(body)) + body)

    def next(self):
        while True:
            data = self.p.data.get(self.number, b'')
            if data:
                length, pos = read_varint(data, 0)
                if length is not None and len(data) - pos >= length:
                    # Only what is not read yet is kept: a long watch would
                    # otherwise copy everything received for every packet.
                    self.p.data[self.number] = data[pos + length:]
                    return data[pos:pos + length]
            self.p._pump()


def read_data(body, pos):
    n, pos = read_varint(body, pos)
    return body[pos:pos + max(n, 0)], pos + max(n, 0)


def read_list(body, pos):
    n, pos = read_varint(body, pos)
    items = []
    for _ in range(n):
        item, pos = read_varint(body, pos)
        items.append(item)
    return items, pos


def main():
    port, access_code, session = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
    c = Connection(port)
    code, key = authenticate(c, access_code)
    if code != 0:
        return
    c.send_record(6, bytes([1]))
    status = c.expect(7)
    print('encryption', struct.unpack('<i', status[:4])[0])
    c.start_encryption(key)
    c.send_record(10)
    p = Packets(c)

    p.send_record(40, data_field(b'linux') + data_field(b'6.1'))
    info = p.expect(41)
    platform, pos = read_data(info, 0)
    _, pos = read_data(info, pos)
    _, pos = read_list(info, pos)
    commands, pos = read_list(info, pos)
    print('server', 'platform' if platform else 'no-platform', ' '.join(str(x) for x in commands))

    p.send_record(42)
    listing, _ = read_data(p.expect(43), 0)
    sessions = plistlib.loads(listing)['sessions']
    print('sessions', ' '.join(s['sessionID'] for s in sessions))
    p.send_record(44, data_field(session))
    print('selected', read_varint(p.expect(45), 0)[0])

    p.send_record(50, varint(5) + data_field(b'VIDEO'))
    body = p.expect(51)
    channel, pos = read_varint(body, 0)
    result, _ = read_varint(body, pos)
    print('status', channel, result)
    sys.stdout.flush()
    if result != 0:
        return

    messages = [b'hello', os.urandom(100000), bytes(range(256)) * 300]
    framed = b''.join(varint(len(m)) + m for m in messages)
    p.send_data(5, framed)
    echoed = p.channel_bytes(5, len(framed))
    p.send_record(52, varint(5))
    print('echoes', 'intact' if echoed == framed else 'differ')
    sys.stdout.flush()

    body = p.expect(101)
    code, pos = read_varint(body, 0)
    text, _ = read_data(body, pos)
    print('error', code, text.decode())
    p.send_record(53, varint(0))
    try:
        while True:
            c._fill()
    except (EOFError, ConnectionResetError):
        print('closed')
