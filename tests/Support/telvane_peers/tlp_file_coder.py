# A coder of the file channel's messages written from the wire description
# alone: struct for the fixed fields and its own zig-zag LEB128 varints.
# Other test peers import it.
#
# usage:
#   tlp_file_coder.py varints V...   each value: own varint hex, protobuf's hex
#   tlp_file_coder.py samples        one line per sample: code hex description
#   tlp_file_coder.py roundtrip      reads "code hex" lines; prints for each
#                                    the description and the re-encoded hex
import struct
import sys


class Short(Exception):
    """A field runs past the end (-10)."""


class Range(Exception):
    """A varint lies outside its field's range (-4)."""


def varint(v):
    raw = ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF
    out = bytearray()
    while raw >= 0x80:
        out.append((raw & 0x7F) | 0x80)
        raw >>= 7
    out.append(raw)
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def varint(self):
        raw, shift, pos = 0, 0, self.pos
        while True:
            if pos >= len(self.data):
                raise Short()
            b = self.data[pos]
            pos += 1
            raw |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                break
            if shift >= 70:
                raise Range()
        if raw >> 64:
            raise Range()
        self.pos = pos
        return (raw >> 1) ^ -(raw & 1)

    def uvarint(self):
        v = self.varint()
        if v < 0:
            raise Range()
        return v

    def u32varint(self):
        v = self.varint()
        if v < 0 or v > 0xFFFFFFFF:
            raise Range()
        return v

    def take(self, n):
        if n < 0 or self.remaining() < n:
            raise Short()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def byte(self):
        return self.take(1)[0]

    def i32(self):
        return struct.unpack('<i', self.take(4))[0]

    def string(self):
        n = self.varint()
        if n <= 0:
            return None
        return self.take(n).decode('utf-8')

    def record(self, n):
        if n < 0:
            raise Range()
        return Reader(self.take(n))


def w_string(s):
    b = (s or '').encode('utf-8')
    return varint(len(b)) + b


def w_i32(v):
    return struct.pack('<i', v)


def record(b):
    return varint(len(b)) + b


STATS = ('bytes', 'files', 'forks', 'folders', 'links')
DATE_BITS = ('created', 'modified', 'changed', 'accessed', 'backup')


def d_stats(r):
    return {k: r.uvarint() for k in STATS}


def e_stats(m):
    return b''.join(varint(m[k]) for k in STATS)


def d_attributes(r):
    mask = r.u32varint()
    out = {}
    for bit, name in enumerate(DATE_BITS):
        if mask & (1 << bit):
            out[name] = r.varint()
    if mask & 32:
        out['permissions'] = r.u32varint()
    return out


def e_attributes(m):
    mask = 0
    body = b''
    for bit, name in enumerate(DATE_BITS):
        if name in m:
            mask |= 1 << bit
            body += varint(m[name])
    if m.get('permissions'):
        mask |= 32
        body += varint(m['permissions'])
    return varint(mask) + body


def d_entry(r):
    e = {'flags': r.varint(), 'type': r.byte(), 'name': r.string()}
    if e['flags'] & 1:
        e['size'] = r.varint()
    if e['flags'] & 4:
        e['target'] = r.byte()
    return e


def e_entry(e):
    out = varint(e['flags']) + bytes([e['type']]) + w_string(e['name'])
    if e['flags'] & 1:
        out += varint(e['size'])
    if e['flags'] & 4:
        out += bytes([e['target']])
    return out


def decode(code, body):
    """The message's fields as a dictionary; raises Short or Range."""
    r = Reader(body)
    if code == 2:
        m = {'word': r.i32()}
        n = r.varint()
        if n < 0:
            raise Range()
        m['codes'] = [r.varint() for _ in range(n)]
        m['separator'] = r.varint() if r.remaining() else None
    elif code == 3:
        status = r.varint()
        if status < -2**31 or status >= 2**31:
            raise Range()
        present = r.varint()
        m = {'status': status,
             'text': r.string() if present & 1 else None,
             'path': r.string() if present & 2 else None}
    elif code == 10:
        m = {'mode': r.byte(), 'access': r.byte(), 'path': r.string()}
    elif code == 11:
        m = {'status': r.i32(), 'handle': r.i32(), 'size': r.varint()}
    elif code == 12:
        m = {'handle': r.i32(), 'offset': r.uvarint(), 'length': r.uvarint()}
    elif code == 13:
        m = {'status': r.i32()}
        m['data'] = r.take(r.uvarint())
    elif code == 14:
        m = {'handle': r.i32(), 'offset': r.uvarint()}
        m['data'] = r.take(r.uvarint())
    elif code == 15:
        m = {'status': r.i32(), 'written': r.uvarint()}
    elif code == 32:
        m = {'handle': r.i32(), 'maximum': r.u32varint()}
    elif code == 33:
        m = {'status': r.i32()}
        n = r.i32()
        m['entries'] = [d_entry(r.record(r.varint())) for _ in range(max(n, 0))]
    elif code == 44:
        m = d_stats(r)
        m['final'] = 1 if r.varint() else 0
    elif code == 51:
        shares = []
        for _ in range(r.u32varint()):
            s = r.record(r.u32varint())
            shares.append({'name': s.string(), 'path': s.string(), 'flags': s.i32(), 'native': s.string()})
        m = {'shares': shares}
    elif code == 60:
        m = {'destination': r.string()}
    elif code == 61:
        n = r.varint()
        if n < 0:
            raise Range()
        m = {'paths': [r.string() or '' for _ in range(n)]}
    elif code in (62, 68):
        m = {}
    elif code == 65:
        m = d_stats(r)
    elif code == 66:
        m = {'kind': r.byte(), 'name': r.string()}
        if m['kind'] == 1:
            m['target'] = r.string()
        if m['kind'] == 0:
            m['size'] = r.varint()
        m['attributes'] = d_attributes(r.record(r.varint()))
    elif code == 67:
        n = r.varint()
        if n < 0:
            raise ValueError('negative file data length')
        m = {'data': r.take(n)}
    else:
        raise KeyError(code)
    return m


def encode(code, m):
    if code == 2:
        out = w_i32(m['word']) + varint(len(m['codes'])) + b''.join(varint(c) for c in m['codes'])
        return out + (varint(m['separator']) if m['separator'] is not None else b'')
    if code == 3:
        present = (1 if m['text'] is not None else 0) | (2 if m['path'] is not None else 0)
        out = varint(m['status']) + varint(present)
        if m['text'] is not None:
            out += w_string(m['text'])
        if m['path'] is not None:
            out += w_string(m['path'])
        return out
    if code == 10:
        return bytes([m['mode'], m['access']]) + w_string(m['path'])
    if code == 11:
        return w_i32(m['status']) + w_i32(m['handle']) + varint(m['size'])
    if code == 12:
        return w_i32(m['handle']) + varint(m['offset']) + varint(m['length'])
    if code == 13:
        return w_i32(m['status']) + varint(len(m['data'])) + m['data']
    if code == 14:
        return w_i32(m['handle']) + varint(m['offset']) + varint(len(m['data'])) + m['data']
    if code == 15:
        return w_i32(m['status']) + varint(m['written'])
    if code == 32:
        return w_i32(m['handle']) + varint(m['maximum'])
    if code == 33:
        return (w_i32(m['status']) + w_i32(len(m['entries'])) +
                b''.join(record(e_entry(e)) for e in m['entries']))
    if code == 44:
        return e_stats(m) + varint(m['final'])
    if code == 51:
        out = varint(len(m['shares']))
        for s in m['shares']:
            out += record(w_string(s['name']) + w_string(s['path']) + w_i32(s['flags']) + w_string(s['native']))
        return out
    if code == 60:
        return w_string(m['destination'])
    if code == 61:
        return varint(len(m['paths'])) + b''.join(w_string(p) for p in m['paths'])
    if code in (62, 68):
        return b''
    if code == 65:
        return e_stats(m)
    if code == 66:
        out = bytes([m['kind']]) + w_string(m['name'])
        if m['kind'] == 1:
            out += w_string(m['target'])
        if m['kind'] == 0:
            out += varint(m['size'])
        return out + record(e_attributes(m['attributes']))
    if code == 67:
        return varint(len(m['data'])) + m['data']
    raise KeyError(code)


def describe(m):
    """One line of the fields in a fixed order: key=value, data as hex,
    nested lists and dictionaries in brackets."""
    def value(v):
        if v is None:
            return '-'
        if isinstance(v, bytes):
            return v.hex()
        if isinstance(v, list):
            return '[' + ','.join(value(x) for x in v) + ']'
        if isinstance(v, dict):
            return '{' + ' '.join('%s=%s' % (k, value(v[k])) for k in sorted(v)) + '}'
        return str(v)
    return value(m)


SAMPLES = [
    (2, {'word': 1, 'codes': [10, 12, 64, 62, 68], 'separator': 92}),
    (2, {'word': -7, 'codes': [], 'separator': None}),
    (3, {'status': -6, 'text': None, 'path': None}),
    (3, {'status': -2**31, 'text': 'd\u00e9j\u00e0 vu', 'path': '/srv/\u6587\u4ef6'}),
    (10, {'mode': 4, 'access': 2, 'path': '/home/u/a b.txt'}),
    (11, {'status': 0, 'handle': 7, 'size': 2**40}),
    (12, {'handle': -1, 'offset': 2**63 - 1, 'length': 2**32 - 1}),
    (13, {'status': 0, 'data': bytes(range(200))}),
    (13, {'status': -2, 'data': b''}),
    (14, {'handle': 3, 'offset': 0, 'data': b'\x00\xff' * 70}),
    (15, {'status': -4, 'written': 12345}),
    (32, {'handle': 1, 'maximum': 2**32 - 1}),
    (44, {'bytes': 35, 'files': 3, 'forks': 0, 'folders': 2, 'links': 1, 'final': 1}),
    (51, {'shares': [{'name': 'Home', 'path': '/home/u', 'flags': 27, 'native': '/home/u'},
                     {'name': 'Data (/srv/data)', 'path': '/srv/data', 'flags': 5, 'native': '/srv/data'}]}),
    (51, {'shares': []}),
    (60, {'destination': '/home/u/in'}),
    (61, {'paths': ['/a', '', '/b/\u00fc']}),
    (62, {}),
    (65, {'bytes': 2**63 - 1, 'files': 0, 'forks': 0, 'folders': 1, 'links': 0}),
    (66, {'kind': 0, 'name': 'f.txt', 'size': 10,
          'attributes': {'created': 631152000000, 'modified': -1500, 'permissions': 0o644}}),
    (66, {'kind': 1, 'name': 'l', 'target': '../x', 'attributes': {}}),
    (66, {'kind': 2, 'name': 'dir', 'attributes': {'changed': 1, 'accessed': 2, 'backup': 3}}),
    (67, {'data': b'file data'}),
    (68, {}),
]


def main():
    mode = sys.argv[1]
    if mode == 'varints':
        from google.protobuf.internal import encoder, wire_format
        for text in sys.argv[2:]:
            v = int(text)
            theirs = encoder._VarintBytes(wire_format.ZigZagEncode(v))
            print(varint(v).hex(), theirs.hex())
    elif mode == 'samples':
        for code, m in SAMPLES:
            print(code, encode(code, m).hex() or '-', describe(m))
    elif mode == 'roundtrip':
        for line in sys.stdin:
            code, data = line.split()
            m = decode(int(code), bytes.fromhex(data) if data != '-' else b'')
            print(describe(m), encode(int(code), m).hex() or '-')
