#!/usr/bin/env python3
"""An independent builder and parser of ZUDP datagrams, written from the
wire layouts alone (struct module, big-endian), for the C++ tests.

  zudp_packets.py cases
      Prints one line per case: name=..., the fields and hex=<datagram>.
      Encrypted cases also carry key=, rnd= (the random byte) and payload=
      (the plain payload); their hex is the encrypted datagram.
  zudp_packets.py parse [KEYHEX]
      Reads one datagram in hex per line from stdin and prints its fields in
      the same form (decrypting data and message payloads with the key when
      one is given), or "error=<reason>".

Fields: type seq tid channel magic reserved space cum echo arrival ackms
free payload (hex); encrypted parses add rnd= and pad= (hex).
The cipher is AES-128-CBC with the fixed vector, through the cryptography
module when it is installed, else through the openssl command.
"""
import struct
import subprocess
import sys

IV = bytes.fromhex("5ad17be2c94f3068e1a7d25bc3f9846e")
MAGIC = b"ZUDP102\x00"
KEY = bytes.fromhex("000102030405060708090a0b0c0d0e0f")


def _openssl(op, key, data):
    args = ["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", IV.hex()]
    if op == "decrypt":
        args.append("-d")
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def aes(op, key, data):
    assert len(data) % 16 == 0
    if not data:
        return b""
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    except ImportError:
        return _openssl(op, key, data)
    cipher = Cipher(algorithms.AES(key), modes.CBC(IV))
    ctx = cipher.encryptor() if op == "encrypt" else cipher.decryptor()
    return ctx.update(data) + ctx.finalize()


# ---- building --------------------------------------------------------------

def control(ptype, tid, reserved=0, space=0, magic=MAGIC):
    out = struct.pack(">B8sHB", ptype, magic, tid, reserved)
    if ptype in (0, 1):
        out += struct.pack(">I", space)
    return out


def data(seq, tid, channel, payload):
    return struct.pack(">BHHB", 3, seq, tid, channel) + payload


def message(ptype, seq, tid, channel, payload):
    return struct.pack(">BHHH", ptype, seq, tid, channel) + payload


def ack(cum, echo, arrival, ackms, free, ranges=b""):
    return struct.pack(">BHHIII", 4, cum, echo, arrival, ackms, free) + ranges


def shift(seq, tid):
    return struct.pack(">BHH", 10, seq, tid)


def seal(key, rnd, payload):
    block = struct.pack(">HB", len(payload), rnd) + payload
    block += b"\x00" * (-len(block) % 16)
    return aes("encrypt", key, block)


def pattern(n, start=0):
    return bytes((start + 7 * i) & 0xFF for i in range(n))


def line(name, raw, **fields):
    parts = ["name=" + name]
    for key, value in fields.items():
        if isinstance(value, bytes):
            value = value.hex()
        parts.append("%s=%s" % (key, value))
    parts.append("hex=" + raw.hex())
    return " ".join(parts)


def cases():
    out = []
    # Control packets.
    out.append(line("connect", control(0, 0x1234, 0, 1048576), type=0, magic=MAGIC, tid=0x1234, reserved=0,
                    space=1048576))
    out.append(line("accepted", control(1, 7, 0x5A, 0xFFFFFFFF), type=1, magic=MAGIC, tid=7, reserved=0x5A,
                    space=0xFFFFFFFF))
    odd_magic = b"ZUDPxyz\x01"
    out.append(line("connect-other-magic", control(0, 1, 0, 5, odd_magic), type=0, magic=odd_magic, tid=1,
                    reserved=0, space=5))
    out.append(line("rejected", control(2, 0xFFFF, 1), type=2, magic=MAGIC, tid=0xFFFF, reserved=1))
    out.append(line("disconnect", control(5, 0x8000, 0), type=5, magic=MAGIC, tid=0x8000, reserved=0))
    # Data packets.
    out.append(line("data", data(1, 1, 0, b"hello"), type=3, seq=1, tid=1, channel=0, payload=b"hello"))
    out.append(line("keepalive", data(0, 42, 0, b""), type=3, seq=0, tid=42, channel=0, payload=b""))
    p = pattern(1366)
    out.append(line("data-mss", data(65535, 0xABCD, 255, p), type=3, seq=65535, tid=0xABCD, channel=255, payload=p))
    p = pattern(1500, 3)
    out.append(line("data-1500", data(0x0102, 0x0304, 9, p), type=3, seq=0x0102, tid=0x0304, channel=9, payload=p))
    # Acknowledgements.
    out.append(line("ack-empty", ack(3, 4, 1000, 2000, 1048576), type=4, cum=3, echo=4, arrival=1000, ackms=2000,
                    free=1048576, payload=b""))
    ranges = struct.pack(">4H", 5, 5, 7, 8)
    out.append(line("ack-ranges", ack(3, 9, 0xFFFFFFFF, 0x80000001, 0, ranges), type=4, cum=3, echo=9,
                    arrival=0xFFFFFFFF, ackms=0x80000001, free=0, payload=ranges))
    ranges = struct.pack(">676H", *[(10 + i) & 0xFFFF for i in range(676)])
    out.append(line("ack-338-pairs", ack(65535, 65534, 1, 2, 3, ranges), type=4, cum=65535, echo=65534, arrival=1,
                    ackms=2, free=3, payload=ranges))
    out.append(line("ack-odd", ack(1, 2, 3, 4, 5, b"\x00\x07\x00"), type=4, cum=1, echo=2, arrival=3, ackms=4,
                    free=5, payload=b"\x00\x07\x00"))
    # Messages.
    for ptype, name in ((6, "msg-first"), (7, "msg-middle"), (8, "msg-last"), (9, "msg-whole")):
        p = pattern(100 * ptype, ptype)
        out.append(line(name, message(ptype, 1000 + ptype, 2000 + ptype, 0xBEEF, p), type=ptype, seq=1000 + ptype,
                        tid=2000 + ptype, channel=0xBEEF, payload=p))
    out.append(line("msg-empty", message(9, 5, 6, 0, b""), type=9, seq=5, tid=6, channel=0, payload=b""))
    p = pattern(1365)
    out.append(line("msg-1365", message(6, 65535, 1, 0xFFFF, p), type=6, seq=65535, tid=1, channel=0xFFFF, payload=p))
    # Shift sequence.
    out.append(line("shift", shift(0xFEDC, 0x0BA9), type=10, seq=0xFEDC, tid=0x0BA9))

    # Encrypted packets (random byte 0xAB, the fixed test key).
    rnd = 0xAB
    for name, n in (("enc-data-1", 1), ("enc-data-13", 13), ("enc-data-14", 14), ("enc-data-1357", 1357),
                    ("enc-data-1500", 1500)):
        p = pattern(n, n)
        out.append(line(name, data(77, 78, 3, seal(KEY, rnd, p)), enc=1, key=KEY, rnd=rnd, type=3, seq=77, tid=78,
                        channel=3, payload=p))
    for name, ptype, n in (("enc-msg-empty", 9, 0), ("enc-msg-first", 6, 500), ("enc-msg-middle", 7, 1360),
                           ("enc-msg-last", 8, 29), ("enc-msg-whole", 9, 1360)):
        p = pattern(n, ptype)
        out.append(line(name, message(ptype, 300, 301, 0x1234, seal(KEY, rnd, p)), enc=1, key=KEY, rnd=rnd,
                        type=ptype, seq=300, tid=301, channel=0x1234, payload=p))
    return out


# ---- parsing ---------------------------------------------------------------

def parse(raw, key=None):
    n = len(raw)
    if n < 3:
        return "error=short"
    ptype = raw[0]
    f = {"type": ptype}
    if ptype in (0, 1, 2, 5):
        size = 16 if ptype in (0, 1) else 12
        if n != size or raw[1:5] != b"ZUDP":
            return "error=control"
        f["magic"], f["tid"], f["reserved"] = struct.unpack_from(">8sHB", raw, 1)
        if size == 16:
            (f["space"],) = struct.unpack_from(">I", raw, 12)
    elif ptype == 3:
        if n < 6:
            return "error=data"
        f["seq"], f["tid"], f["channel"] = struct.unpack_from(">HHB", raw, 1)
        f["payload"] = raw[6:]
    elif ptype == 4:
        if n < 17:
            return "error=ack"
        f["cum"], f["echo"], f["arrival"], f["ackms"], f["free"] = struct.unpack_from(">HHIII", raw, 1)
        f["payload"] = raw[17:]
    elif 6 <= ptype <= 9:
        if n < 7:
            return "error=message"
        f["seq"], f["tid"], f["channel"] = struct.unpack_from(">HHH", raw, 1)
        f["payload"] = raw[7:]
    elif ptype == 10:
        if n != 5:
            return "error=shift"
        f["seq"], f["tid"] = struct.unpack_from(">HH", raw, 1)
    else:
        return "error=type"
    if key is not None and f.get("payload") and ptype in (3, 6, 7, 8, 9):
        block = f["payload"]
        if len(block) % 16:
            return "error=blocksize"
        plain = aes("decrypt", key, block)
        (length,) = struct.unpack_from(">H", plain, 0)
        if length > len(plain) - 3:
            return "error=length"
        f["rnd"] = plain[2]
        f["payload"] = plain[3:3 + length]
        f["pad"] = plain[3 + length:]
    return " ".join("%s=%s" % (k, v.hex() if isinstance(v, bytes) else v) for k, v in f.items())


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "cases":
        print("\n".join(cases()))
        return 0
    if len(sys.argv) >= 2 and sys.argv[1] == "parse":
        key = bytes.fromhex(sys.argv[2]) if len(sys.argv) > 2 else None
        for text in sys.stdin:
            text = text.strip()
            if text:
                print(parse(bytes.fromhex(text), key))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
