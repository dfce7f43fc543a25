# A viewer of the file channel: it authenticates with the access code,
# switches to the encrypted stream and to multichannel packets, opens
# "FILES" as channel 5 and works the fixture tree below ROOT: capabilities,
# shares, handles, reads, the open modes, folder paging, folder creation,
# deletion, moves, unknown handles and unknown messages. Prints one line
# per step. With a COPY folder it instead receives ROOT/rw/tree by a send
# session, rebuilds it below COPY, and sends the rebuilt tree back by a
# receive session into ROOT/rw/back with the times and modes it was given.
#
# usage: tlp_file_viewer.py PORT ACCESS_CODE ROOT [COPY]
#        tlp_file_viewer.py PORT early      (asks for the channel before
#                                           authenticating)
import os
import struct
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers.tlp_viewer import Connection, authenticate, data_field, read_varint, varint  # noqa: E402
from telvane_peers.tlp_session_viewer import encrypted_packets, open_channel  # noqa: E402
from telvane_peers import tlp_file_coder as coder  # noqa: E402

CHANNEL = 5


class FileChannel:
    def __init__(self, packets):
        self.p = packets
        self.request = 100

    def send(self, payload):
        self.p.send_data(CHANNEL, varint(len(payload)) + payload)

    def reply(self):
        while True:
            data = self.p.data.get(CHANNEL, b'')
            length, pos = read_varint(data, 0)
            if length is not None and len(data) - pos >= length:
                self.p.data[CHANNEL] = data[pos + length:]
                payload = data[pos:pos + length]
                request, at = read_varint(payload, 1)
                return payload[0], request, payload[at:], payload
            self.p._pump()

    def ask(self, code, body=b''):
        self.request += 1
        self.send(bytes([code]) + varint(self.request) + body)
        got, request, reply, _ = self.reply()
        assert request == self.request, 'request %d answered as %d' % (self.request, request)
        return got, reply

    def status(self, code, body=b''):
        got, reply = self.ask(code, body)
        assert got == 3, 'expected a status, got %d' % got
        m = coder.decode(3, reply)
        return m['status'], m['path']

    def open(self, path, access=1, mode=0):
        got, reply = self.ask(10, bytes([mode, access]) + coder.w_string(path))
        m = coder.decode(11, reply)
        return m['status'], m['handle'], m['size']

    def read(self, handle, offset, length):
        got, reply = self.ask(12, coder.encode(12, {'handle': handle, 'offset': offset, 'length': length}))
        m = coder.decode(13, reply)
        return m['status'], m['data']

    def opendir(self, path):
        got, reply = self.ask(30, coder.w_string(path))
        assert got == 31
        return struct.unpack('<ii', reply[:8])

    def readdir(self, handle, maximum):
        got, reply = self.ask(32, coder.encode(32, {'handle': handle, 'maximum': maximum}))
        m = coder.decode(33, reply)
        return m['status'], m['entries']


def transfer(f, root, copy):
    # Send session: totals, items in pre-order with their data, level-ups,
    # then the finish; everything but the totals is kept to be sent back.
    f.send(bytes([61]) + varint(61) + coder.encode(61, {'paths': [root + '/rw/tree']}))
    codes, items, links, kept = [], 0, [], []
    folders, out = [copy], None
    while True:
        code, request, body, _ = f.reply()
        assert request == 61, 'message %d of session %d' % (code, request)
        codes.append(code)
        if code == 3:
            print('send failed', *coder.decode(3, body).values())
            return
        m = coder.decode(code, body)
        if code == 65:
            print('totals', *('%s=%d' % (k, m[k]) for k in ('files', 'folders', 'links', 'bytes')))
            continue
        if out is not None and code != 67:
            out.close()
            out = None
        if code == 66:
            items += 1
            path = os.path.join(folders[-1], m['name'])
            if m['kind'] == 2:
                os.mkdir(path)
                folders.append(path)
            elif m['kind'] == 1:
                os.symlink(m['target'], path)
                links.append('%s>%s' % (m['name'], m['target']))
                if not os.path.exists(path):
                    continue  # a dangling link cannot be made on the host
            else:
                out = open(path, 'wb')
        elif code == 67:
            out.write(m['data'])
        elif code == 68:
            folders.pop()
        kept.append((code, m))
        if code == 62:
            break
    print('send', codes[0], codes[1], codes[-2], codes[-1], 'items', items, 'links', *sorted(links))

    f.send(bytes([60]) + varint(60) + coder.encode(60, {'destination': root + '/rw/back'}))
    for code, m in kept:
        f.send(bytes([code]) + varint(60) + coder.encode(code, m))
    code, request, body, _ = f.reply()
    m = coder.decode(3, body) if code == 3 else {}
    print('receive', code, request, m.get('status'), m.get('path'))


def early(port):
    c = Connection(port)
    c.send_record(0, b'TLP001.004.000\0')
    c.expect(1)
    c.varint = True
    c.send_record(50, varint(CHANNEL) + data_field(b'FILE'))
    body = c.expect(101)
    code, pos = read_varint(body, 0)
    n, pos = read_varint(body, pos)
    print('refused', code, body[pos:pos + n].decode())


def main():
    port = int(sys.argv[1])
    if sys.argv[2] == 'early':
        early(port)
        return
    access_code, root = sys.argv[2].encode(), sys.argv[3]
    c = Connection(port)
    code, key = authenticate(c, access_code)
    if code != 0:
        return
    p = encrypted_packets(c, key)
    channel, result = open_channel(p, CHANNEL, b'FILES')
    print('channel', channel, result)
    if result != 0:
        return
    f = FileChannel(p)

    f.send(bytes([1]) + varint(5) + struct.pack('<i', 0))
    _, _, _, payload = f.reply()
    print('caps', payload.hex())
    if len(sys.argv) > 4:
        transfer(f, root, sys.argv[4])
        close(c, p)
        return

    got, reply = f.ask(50)
    shares = coder.decode(51, reply)['shares']
    print('shares', ' '.join('%s:%d' % (s['name'], s['flags']) for s in shares),
          'paths', 'ok' if [s['path'] for s in shares] == [root + '/rw', root + '/ro'] else 'differ')

    rw = root + '/rw'
    handles = []
    for _ in range(2):
        handles.append(f.open(rw + '/f')[1])
    print('close', f.status(18, struct.pack('<i', handles[1]))[0])
    handles.append(f.open(rw + '/f')[1])
    print('handles', *handles)

    h = handles[0]
    print('reads', *('%d:%s' % (s, d.decode()) for s, d in
                     (f.read(h, 0, 4), f.read(h, 8, 10), f.read(h, 10, 5), f.read(h, 3, 2**32 - 1))))

    modes = []
    for mode, name in ((0, 'new'), (0, 'new'), (2, 'missing'), (4, 'new'), (3, 'made'), (1, 'f2')):
        status, handle, size = f.open(rw + '/' + name, access=2, mode=mode)
        modes.append('%d:%d' % (mode, status))
    print('modes', *modes, 'created', *sorted(n for n in os.listdir(rw) if n in ('new', 'made', 'f2')))

    status, folder = f.opendir(rw + '/list')
    pages, names = [], []
    while True:
        status, entries = f.readdir(folder, 2)
        if status != 0:
            break
        pages.append(len(entries))
        names += ['%s/%d' % (e['name'], e['type']) for e in entries]
    print('readdir', folder, *pages, 'then', status, *sorted(names))

    print('createdir', *f.status(36, coder.w_string(rw + '/made2/a') + bytes([1])))
    print('delete', *f.status(40, coder.w_string(rw + '/made2')))
    print('move', *f.status(42, coder.w_string(rw + '/f2') + coder.w_string(rw + '/f3')))
    print('move onto', *f.status(42, coder.w_string(rw + '/f3') + coder.w_string(rw + '/f')))
    print('outside', f.open(root + '/outside/x')[0], f.open(rw + '/../outside/x')[0],
          f.status(36, coder.w_string(root + '/ro/x') + bytes([0]))[0])

    print('unknown handles', f.status(18, struct.pack('<i', 77))[0], f.status(34, struct.pack('<i', 77))[0],
          f.read(77, 0, 1)[0], f.readdir(77, 1)[0])
    f.send(b'')
    _, _, _, payload = f.reply()
    print('empty', payload.hex())
    f.send(bytes([99]) + varint(7))
    _, _, _, payload = f.reply()
    print('code 99', payload.hex())

    close(c, p)


def close(c, p):
    p.send_record(52, varint(CHANNEL))
    p.send_record(53, varint(0))
    try:
        while True:
            c._fill()
    except (EOFError, ConnectionResetError):
        print('closed')


if __name__ == '__main__':
    main()
