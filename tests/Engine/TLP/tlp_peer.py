"""An independent peer for the transport's byte formats, written from the
format tables with struct and plistlib only.

  tlp_peer.py packets               one line per packet: "<type> <hex>"
  tlp_peer.py read-recording PATH   the version, the records and the trailer
  tlp_peer.py write-recording PATH  a recording for playback tests
"""
import plistlib
import struct
import sys


def varint(v):
    u = ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF
    out = bytearray()
    while u >= 0x80:
        out.append((u & 0x7F) | 0x80)
        u >>= 7
    out.append(u)
    return bytes(out)


def read_varint(b, pos):
    u = 0
    shift = 0
    while True:
        byte = b[pos]
        pos += 1
        u |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    v = (u >> 1) ^ -(u & 1)
    return v, pos


def packet(ptype, channel, payload, timestamp=0):
    head = bytes([ptype]) + varint(channel)
    if ptype & 0x80:
        head += varint(timestamp)
    return head + varint(len(payload)) + payload


def bplist(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=True)


def packets():
    peer = bplist({"targetMachineID": "m-1", "n": 7})
    auth = bplist({"user": "ann"})
    params = b"\x01\x02\x03"
    return [
        (0, packet(0, 3, bytes(range(200)))),
        (1, packet(1, 0, varint(500000))),
        (2, packet(2, 0, struct.pack("<III", 0xFFFFFFF0, 123456, 0x80000001))),
        (3, packet(3, 0, varint(1000000))),
        (4, packet(4, 0, varint(25000) + varint(1250000) + varint(-1))),
        (5, packet(5, 0, varint(3) + varint(len(auth)) + auth)),
        (6, packet(6, 0, varint(-10138))),
        (7, packet(7, 0, varint(4) + bytes([9]))),
        (8, packet(8, 0, b"")),
        (9, packet(9, 0, bytes([1]) + varint(len("H\u00e9llo".encode())) + "H\u00e9llo".encode())),
        (10, packet(10, 0, bytes([1, 0]) + varint(6))),
        (11, packet(11, 0, b"")),
        (12, packet(12, 0, peer)),
        (128, packet(128, 2, varint(3) + b"abc", 1000)),
        (129, packet(129, 0, varint(5) + varint(len(params)) + params, 2000)),
        (130, packet(130, 0, varint(5), 3000)),
        (131, packet(131, 0, b"", 4000)),
        (132, packet(132, 0, b"", 5000)),
    ]


def read_recording(path):
    with open(path, "rb") as f:
        b = f.read()
    print("version", b[:15].hex())
    (m,) = struct.unpack("<I", b[-4:])
    trailer = b[len(b) - 4 - m:len(b) - 4]
    tver, tpos = read_varint(trailer, 0)
    info = plistlib.loads(trailer[tpos:])
    pos = 15
    while pos < len(b) - 4 - m:
        ptype = b[pos]
        channel, pos = read_varint(b, pos + 1)
        ts = 0
        if ptype & 0x80:
            ts, pos = read_varint(b, pos)
        n, pos = read_varint(b, pos)
        payload = b[pos:pos + n]
        pos += n
        print("record", ptype, channel, ts, payload.hex())
    print("trailer", tver, " ".join("%s=%r" % (k, info[k]) for k in sorted(info)))


def write_recording(path):
    # Channel data 10 ms apart, a 300 ms gap, then the end.
    out = bytearray(b"TLP001.004.000\x00")
    times = [0, 10000, 20000, 320000, 330000]
    for i, ts in enumerate(times):
        out += packet(128, 4, varint(1) + bytes([i]), ts)
    out += packet(132, 0, b"", 340000)
    trailer = varint(2) + bplist({"duration": 340, "who": "peer"})
    out += trailer + struct.pack("<I", len(trailer))
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if sys.argv[1] == "packets":
        for ptype, data in packets():
            print(ptype, data.hex())
    elif sys.argv[1] == "read-recording":
        read_recording(sys.argv[2])
    elif sys.argv[1] == "write-recording":
        write_recording(sys.argv[2])
