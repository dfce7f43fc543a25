# A viewer of the clipboard channel, written from the message tables: it
# opens channels on a server that is multichannel from the start (records in
# the first framing: 16-bit code and length), and speaks the clipboard
# messages on the channel it opened. Prints one line per step.
#
# usage: tlp_clipboard_viewer.py PORT SCENARIO
#   manual   capabilities, a set by data, a read of everything and of named
#            types
#   auto     auto sync: promises kept on request, a local change announced
#            and read, then auto sync off
#   bench    prints "viewer MB/s" for a 10 MB image set in manual mode and
#            "loopback MB/s" for the same bytes copied over a plain socket
import os
import socket
import struct
import sys
import threading
import time

from telvane_peers.tlp_viewer import Connection, data_field, read_varint, varint
from telvane_peers.tlp_session_viewer import Packets, packet
from telvane_peers.tlp_channel_peer import NESTED, caps, content, f_int, f_nested, f_u32, grouped, msg

CLIENT_CAPS, SERVER_CAPS, PROMISES, DATA_REQUEST, DATA, STATUS = range(6)


class Viewer:
    def __init__(self, port):
        self.c = Connection(port)
        self.p = Packets(self.c)
        self.channel = None
        self.messages = b''

    def record(self, code, body):
        self.c.send_bytes(packet(0, 0, struct.pack('<HH', code, len(body)) + body))

    def expect_record(self, code):
        while True:
            if len(self.p.records) >= 4:
                got, length = struct.unpack('<HH', self.p.records[:4])
                if len(self.p.records) >= 4 + length:
                    body = self.p.records[4:4 + length]
                    self.p.records = self.p.records[4 + length:]
                    if got == code:
                        return body
                    continue
            self.p._pump()

    def open(self, channel, service):
        self.record(50, varint(channel) + data_field(service))
        body = self.expect_record(51)
        number, pos = read_varint(body, 0)
        status, _ = read_varint(body, pos)
        print('status', service.decode(), number, status)
        sys.stdout.flush()
        if status == 0:
            self.channel = number
        return status

    def send(self, body):
        self.p.send_data(self.channel, varint(len(body)) + body)

    def receive(self):
        """The next clipboard message as (code, fields grouped by number)."""
        while True:
            data = self.p.data.get(self.channel, b'')
            length, pos = read_varint(data, 0) if data else (None, 0)
            if length is not None and len(data) - pos >= length:
                body = data[pos:pos + length]
                self.p.data[self.channel] = data[pos + length:]
                fields = grouped(body)
                return fields[0][0][1], fields
            self.p._pump()


def u32(fields, field):
    return fields[field][0][1] & 0xFFFFFFFF


def clipboard_of(fields):
    """The nested content record as [(type, data)]."""
    wire, body = fields[2][0]
    assert wire == NESTED
    inner = grouped(body)
    types = [v for _, v in inner.get(0, [])]
    datas = [v for _, v in inner.get(1, [])]
    return list(zip(types, datas))


def describe(code, fields):
    if code == SERVER_CAPS:
        keys = [v for _, v in fields[1]]
        values = [v for _, v in fields[2]]
        return 'caps ' + ' '.join('%s=%d' % kv for kv in sorted(zip(keys, values)))
    if code == STATUS:
        return 'status %d %d' % (u32(fields, 1), fields[2][0][1])
    names = {PROMISES: 'promises', DATA_REQUEST: 'request', DATA: 'data'}
    entries = sorted(clipboard_of(fields))
    return '%s %d %s' % (names[code], u32(fields, 1), ','.join('%s=%d' % (t, len(d)) for t, d in entries))


def show(v):
    code, fields = v.receive()
    line = describe(code, fields)
    print(line)
    sys.stdout.flush()
    return code, fields


def clipboard_message(code, transaction, entries):
    return msg(code, f_u32(1, transaction), f_nested(2, content(entries)))


def manual(v):
    v.send(msg(CLIENT_CAPS, caps([])))
    show(v)
    v.send(clipboard_message(DATA, 1, [('public.utf8-plain-text', 'h\u00e9llo'.encode()), ('public.rtf', b'{\\rtf1}')]))
    show(v)
    v.send(clipboard_message(DATA_REQUEST, 2, []))
    show(v)
    v.send(clipboard_message(DATA_REQUEST, 3, [('public.png', b''), ('public.tiff', b'')]))
    show(v)
    v.send(clipboard_message(DATA_REQUEST, 4, [('public.tiff', b'')]))
    show(v)
    v.send(clipboard_message(PROMISES, 5, [('public.png', b'')]))
    show(v)


def auto(v):
    image = bytes(range(256)) * 4096
    v.send(msg(CLIENT_CAPS, caps([('autoSyncAvailable', 1)])))
    show(v)
    v.send(clipboard_message(PROMISES, 7, [('public.png', b''), ('public.rtf', b'')]))
    # The host asks for the type a local program pastes.
    code, fields = show(v)
    assert code == DATA_REQUEST
    v.send(clipboard_message(DATA, u32(fields, 1), [('public.png', image)]))
    show(v)
    # A local change: promises without the file URL, then read in full.
    code, fields = show(v)
    assert code == PROMISES
    v.send(clipboard_message(DATA_REQUEST, 11, []))
    show(v)
    v.send(msg(CLIENT_CAPS, caps([('autoSyncAvailable', 0)])))
    show(v)


def bench(v):
    image = os.urandom(10 * 1024 * 1024)
    v.send(msg(CLIENT_CAPS, caps([])))
    v.receive()
    runs = []
    for transaction in range(1, 4):
        start = time.perf_counter()
        v.send(clipboard_message(DATA, transaction, [('public.png', image)]))
        code, fields = v.receive()
        assert code == STATUS and fields[2][0][1] == 0
        runs.append(time.perf_counter() - start)
    print('viewer %.1f' % (len(image) / sorted(runs)[1] / 1e6))
    # The same bytes over a plain loopback socket, read to the last byte.
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    loops = []
    for _ in range(3):
        sender = socket.create_connection(listener.getsockname())
        receiver, _ = listener.accept()
        start = time.perf_counter()
        thread = threading.Thread(target=sender.sendall, args=(image,))
        thread.start()
        got = 0
        while got < len(image):
            got += len(receiver.recv(1 << 20))
        thread.join()
        loops.append(time.perf_counter() - start)
        sender.close()
        receiver.close()
    print('loopback %.1f' % (len(image) / sorted(loops)[1] / 1e6))


def main():
    port, scenario = int(sys.argv[1]), sys.argv[2]
    v = Viewer(port)
    v.open(3, b'CLIPBOAR')
    if v.open(5, b'CLIPBOARD') != 0:
        return
    {'manual': manual, 'auto': auto, 'bench': bench}[scenario](v)
    sys.stdout.flush()
