"""An independent coder for the bodies of the clipboard, input, sound and
video channel messages, written from the format tables with struct only.

A body is a run of tagged fields: a key (field << 3 | wire type) as a zig-zag
varint, then the payload. Wire types: 0 varint, 1 float, 2 double, 3 bytes,
4 UTF-8 string, 5 null, 6 nested record (a body of its own).

  tlp_channel_peer.py build    one line per sample message: "<name> <hex>"
  tlp_channel_peer.py check    reads "<name> <hex>" lines and decodes each
                               with the schema of its message, comparing the
                               values with the sample's; prints "ok <name>"
                               or "bad <name>: <reason>"
"""
import struct
import sys

VARINT, FLOAT, DOUBLE, BYTES, TEXT, NULL, NESTED = range(7)


def zigzag(v):
    return ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF


def varint(v):
    u = zigzag(v)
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
        if pos >= len(b) or shift > 63:
            raise ValueError("cut varint")
        byte = b[pos]
        pos += 1
        u |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    v = (u >> 1) ^ -(u & 1)
    return v, pos


# Field writers: each gives the bytes of one field.
def f_int(field, v):
    return varint(field << 3 | VARINT) + varint(v)


def f_u32(field, v):
    # Unsigned values are zero-extended before the zig-zag step.
    return f_int(field, v & 0xFFFFFFFF)


def f_float(field, v):
    return varint(field << 3 | FLOAT) + struct.pack("<f", v)


def f_double(field, v):
    return varint(field << 3 | DOUBLE) + struct.pack("<d", v)


def f_bytes(field, v):
    return varint(field << 3 | BYTES) + varint(len(v)) + v


def f_text(field, v):
    b = v.encode("utf-8")
    return varint(field << 3 | TEXT) + varint(len(b)) + b


def f_null(field):
    return varint(field << 3 | NULL)


def f_nested(field, body):
    return varint(field << 3 | NESTED) + varint(len(body)) + body


def parse(b):
    """A body as a list of (field, wire type, value); nested records stay bytes."""
    out = []
    pos = 0
    while pos < len(b):
        key, pos = read_varint(b, pos)
        field, wire = key >> 3, key & 7
        if wire == VARINT:
            v, pos = read_varint(b, pos)
        elif wire == FLOAT:
            v = struct.unpack_from("<f", b, pos)[0]
            pos += 4
        elif wire == DOUBLE:
            v = struct.unpack_from("<d", b, pos)[0]
            pos += 8
        elif wire in (BYTES, TEXT, NESTED):
            n, pos = read_varint(b, pos)
            if n < 0 or pos + n > len(b):
                raise ValueError("payload past the end")
            v = bytes(b[pos:pos + n])
            if wire == TEXT:
                v = v.decode("utf-8")
            pos += n
        elif wire == NULL:
            v = None
        else:
            raise ValueError("wire type %d" % wire)
        out.append((field, wire, v))
    return out


# Records of the tables, as builders (values -> bytes) and readers
# (bytes -> the same values).
def rect(r):
    return b"".join(f_int(i, v) for i, v in enumerate(r))


def size(s):
    return f_int(0, s[0]) + f_int(1, s[1])


def mode(m):
    body = f_u32(0, m["id"]) + f_nested(1, size(m["physical"])) + f_nested(2, size(m["logical"]))
    body += f_double(3, m["scale"])
    if "refresh" in m:
        body += f_double(4, m["refresh"]) + f_u32(5, m["bpp"]) + f_int(6, m["interlaced"])
    return body


def display(d):
    body = f_u32(0, d["id"]) + f_nested(1, rect(d["physical"])) + f_nested(2, rect(d["logical"]))
    body += f_u32(3, d["current"])
    for m in d["modes"]:
        body += f_nested(4, mode(m))
    return body


def media_type(t):
    # Attributes: field number = key code, value by its kind.
    attrs = b""
    for key, value in t["attrs"]:
        attrs += f_double(key, value) if isinstance(value, float) else f_int(key, value)
    return f_int(0, t["major"]) + f_u32(1, t["subtype"]) + f_nested(2, attrs)


def media_sample(s):
    body = f_u32(0, s["flags"])
    if s["flags"] & (8 | 16):
        body += f_double(1, s["timestamp"])
    return body + f_bytes(3, s["data"])


def window_list(windows):
    body = b""
    for w in windows:
        e = f_u32(0, w["number"]) + f_int(1, w["flag"]) + f_u32(2, w["value"])
        for i, v in enumerate(w["frame"]):
            e += f_float(3 + i, v)
        e += f_u32(7, w["value2"]) + f_text(8, w["name"])
        body += f_nested(0, e)
    return body


def bitmap(b):
    return f_int(0, b["width"]) + f_int(1, b["height"]) + f_int(2, b["format"]) + f_bytes(3, b["pixels"])


def content(types):
    body = b""
    for t, data in types:
        body += f_text(0, t) + f_bytes(1, data)
    return body


def caps(pairs):
    return b"".join(f_text(1, k) + f_int(2, v) for k, v in pairs)


def msg(code, *fields):
    return f_int(0, code) + b"".join(fields)


def ints(field, values):
    return b"".join(f_int(field, v) for v in values)


# Generic reading back: fields grouped by number, nested records and their
# schemas resolved by the checker.
def grouped(b):
    g = {}
    for field, wire, v in parse(b):
        g.setdefault(field, []).append((wire, v))
    return g


def values(b, field, wire):
    got = grouped(b).get(field, [])
    for w, _ in got:
        if w != wire:
            raise ValueError("field %d has wire type %d, not %d" % (field, w, wire))
    return [v for _, v in got]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


MODE_FULL = {"id": 3, "physical": (2560, 1440), "logical": (1280, 720), "scale": 2.0, "refresh": 59.94,
             "bpp": 32, "interlaced": 0}
MODE_OTHER = {"id": 7, "physical": (1920, 1080), "logical": (1920, 1080), "scale": 1.0, "refresh": 60.0,
              "bpp": 32, "interlaced": 1}
DISPLAYS = [
    {"id": 0x10001, "physical": (0, 0, 2560, 1440), "logical": (0, 0, 1280, 720), "current": 3,
     "modes": [MODE_FULL, MODE_OTHER]},
    {"id": 0x20002, "physical": (-1920, 0, 1920, 1080), "logical": (-1920, 0, 1920, 1080), "current": 0xFFFFFFFF,
     "modes": []},
]
H264_TYPE = {"major": 2, "subtype": 400, "attrs": [(1, 1920)]}
OPUS_TYPE = {"major": 1, "subtype": 1004, "attrs": [(18, 48000)]}
PCM_TYPE = {"major": 1, "subtype": 1000, "attrs": [(19, 2)]}
FRAME_SAMPLE = {"flags": 8, "timestamp": 1.5, "data": bytes(range(40))}
AUDIO_SAMPLE = {"flags": 8, "timestamp": 0.02, "data": b"\x01\x02\x03\x04\x05"}
CURSOR = {"width": 3, "height": 2, "format": 2, "pixels": bytes(range(24))}
WINDOWS = [{"number": 77, "flag": 1, "value": 5, "frame": (10.0, 20.0, 300.5, 200.25), "value2": 9,
            "name": "Editor"}]


def samples():
    """(name, body). Names say the channel, the message and the case; the C++
    side keeps the same names and values."""
    s = []
    a = s.append
    # Video.
    a(("video.ClientHello", msg(0, f_int(1, 1))))
    a(("video.ServerInfo", msg(1, f_int(1, 3), ints(2, [2, 1]), ints(3, [0, 2, 3, 4]), ints(4, [4, 5, 8, 12, 30]))))
    a(("video.ClientInfo", msg(2, ints(1, [1, 2]), f_int(2, 7), f_int(3, -8), f_int(4, 1920), f_int(5, 1080),
                               ints(6, [4]), f_int(7, 16), f_int(8, 1), f_int(9, 2), f_int(10, 3840),
                               f_int(11, 2160), f_int(12, 5), f_int(13, 6))))
    a(("video.ClientInfo.noPairs", msg(2, ints(1, [2]), f_int(2, 0), f_int(3, 0), f_int(4, 1280), f_int(5, 720),
                                       f_int(7, 0))))
    a(("video.DisplayInfo", msg(3, f_u32(1, 0x10001), f_nested(2, rect((-1920, 0, 4480, 1440))),
                                f_nested(3, rect((-1920, 0, 3200, 1080))),
                                b"".join(f_nested(4, display(d)) for d in DISPLAYS), f_int(5, 0), f_int(6, 0))))
    sparse = dict(MODE_FULL)
    for k in ("refresh", "bpp", "interlaced"):
        del sparse[k]
    a(("video.DisplayInfo.sparseMode", msg(3, f_u32(1, 5), f_nested(2, rect((0, 0, 800, 600))),
                                           f_nested(3, rect((0, 0, 800, 600))),
                                           f_nested(4, display({"id": 5, "physical": (0, 0, 800, 600),
                                                                "logical": (0, 0, 800, 600), "current": 3,
                                                                "modes": [sparse]})),
                                           f_int(5, 0))))
    a(("video.StartVideo", msg(4, f_u32(1, 0x10001), f_nested(2, rect((0, 0, 1280, 720))),
                               f_nested(3, size((2560, 1440))), f_int(4, 0), ints(5, [5, 2]),
                               f_int(6, 11), f_int(7, 12), f_int(8, 1920), f_int(9, 1080),
                               f_int(10, 13), f_int(11, 14), f_int(12, 3840), f_int(13, 2160),
                               f_int(14, 8160), f_int(15, 32640))))
    a(("video.StartVideo.noMode", msg(4, f_u32(1, 2), f_nested(2, rect((0, 0, 640, 480))),
                                      f_nested(3, size((640, 480))))))
    a(("video.SetDisplayMode", msg(30, f_u32(1, 0x10001), f_u32(2, 7), f_double(3, 60.0),
                                   f_nested(4, size((1920, 1080))))))
    a(("video.MediaType", msg(6, f_int(1, 400), f_nested(2, media_type(H264_TYPE)))))
    a(("video.FrameData.raw", msg(7, f_u32(1, 201), f_u32(2, 0), f_nested(3, media_sample(FRAME_SAMPLE)),
                                  f_int(4, 0))))
    a(("video.FrameData.zvs", msg(7, f_u32(1, 410), f_u32(2, 0), f_nested(3, media_sample(FRAME_SAMPLE)),
                                  f_int(4, 1), f_int(5, 1500), f_int(6, 2500), f_double(7, 0.75), f_int(9, 0),
                                  f_text(10, "DD"), f_int(12, 4000))))
    a(("video.FrameData.h264", msg(7, f_u32(1, 400), f_u32(2, 0), f_nested(3, media_sample(FRAME_SAMPLE)),
                                   f_int(4, 1), f_int(5, 1000), f_int(6, 3000), f_text(8, "h264 sw"),
                                   f_int(9, 2), f_int(11, 4000000), f_int(12, 4000))))
    a(("video.FrameAck", msg(8, f_double(1, 1.25), f_double(2, -2.5), f_double(3, 1e300))))
    a(("video.WindowList", msg(11, f_nested(1, window_list(WINDOWS)))))
    a(("video.FrameMarker", msg(14, f_int(1, 1))))
    a(("video.CursorLocation", msg(15, f_float(1, 100.5), f_float(2, 20.25))))
    a(("video.NewCursorImage", msg(16, f_nested(1, bitmap(CURSOR)), f_int(2, 1), f_int(3, 2), f_int(4, 3),
                                   f_double(5, 2.0))))
    a(("video.NewCursorImage.noSlot", msg(16, f_nested(1, bitmap(CURSOR)), f_int(2, 0), f_int(3, 0))))
    a(("video.UseCachedCursor", msg(17, f_int(1, 3))))
    a(("video.CursorVisibility", msg(18, f_int(1, 1))))
    # Input.
    a(("input.ClientCaps", msg(0)))
    a(("input.ServerCaps", msg(1, f_int(1, 1), f_text(2, "lock"), ints(3, [2, 3, 4, 5, 14, 7, 9, 12, 13]))))
    a(("input.Mouse", msg(2, f_double(1, 12.5), f_float(2, 10.1), f_float(3, 20.9), f_u32(4, 5), f_int(5, 1),
                          f_float(6, 0.5), f_float(7, 0.25))))
    a(("input.Keyboard", msg(3, f_double(1, 3.0), f_int(2, 0xFF0D), f_text(3, "\r"), f_int(4, 1))))
    a(("input.Keyboard.noCharacters", msg(3, f_double(1, 3.0), f_int(2, 0x61), f_int(4, 0))))
    a(("input.Unicode", msg(4, f_double(1, 4.0), f_text(2, "h\u00e9llo \u20ac"))))
    a(("input.Wheel", msg(5, f_double(1, 5.0), f_float(2, -1.5), f_float(3, 3.0), f_float(4, 640.0),
                          f_float(5, 360.0), f_int(6, 1))))
    a(("input.Wheel.noPrecise", msg(5, f_double(1, 5.0), f_float(2, 0.0), f_float(3, -2.0), f_float(4, 1.0),
                                    f_float(5, 2.0))))
    a(("input.SetDisplay", msg(7, f_u32(1, 0x20002))))
    a(("input.Error", msg(8, f_u32(1, -8), f_text(2, "Observe mode"))))
    a(("input.Shortcut", msg(9, f_text(1, "lock"))))
    a(("input.TabletPoint", msg(12, f_float(1, 100.25), f_float(2, 200.5), f_double(3, 9.0), f_int(4, 1 << 40),
                                f_u32(5, 0x17F), f_int(6, 2), f_int(7, 1), f_int(8, 3), f_double(9, -0.5),
                                f_double(10, 0.25), f_double(11, 0.5), f_int(12, -3), f_double(13, 0.125),
                                f_int(14, 1000), f_int(15, -2000), f_int(16, 17), f_int(17, -1), f_int(18, 2),
                                f_int(19, 3))))
    a(("input.TabletPoint.pressureOnly", msg(12, f_float(1, 1.0), f_float(2, 2.0), f_double(3, 0.0), f_int(4, 0),
                                             f_u32(5, 0x4), f_int(6, 1), f_int(7, 1), f_int(8, 0),
                                             f_double(9, 0.75), f_double(11, 0.5))))
    a(("input.TabletProximity", msg(13, f_int(1, 1), f_double(2, 8.0), f_int(3, 12345), f_u32(4, 0x189),
                                    f_int(5, 2), f_float(6, 50.5), f_float(7, 60.5), f_int(8, 500), f_int(9, 600),
                                    f_double(10, 0.1), f_double(11, -0.1), f_int(12, 1), f_int(13, 2), f_int(14, 3),
                                    f_int(15, 4), f_int(16, 5), f_u32(17, 0xFFFFFFFF), f_int(18, 1 << 50))))
    # Sound.
    a(("sound.ClientHello", msg(0, f_int(1, 1))))
    a(("sound.ServerFormats", msg(1, f_int(1, 2), f_nested(2, media_type(OPUS_TYPE)),
                                  f_nested(2, media_type(PCM_TYPE)), ints(3, [8]))))
    a(("sound.ServerFormats.none", msg(1, f_int(1, 2), ints(3, [8]))))
    a(("sound.ClientFormats", msg(2, f_u32(1, 1), f_nested(2, media_type(OPUS_TYPE)))))
    a(("sound.Sample", msg(3, f_int(1, 0), f_nested(2, media_sample(AUDIO_SAMPLE)), f_int(3, 120),
                           f_text(4, "opus"))))
    a(("sound.Sample.pcm", msg(3, f_int(1, 0), f_nested(2, media_sample(AUDIO_SAMPLE)), f_int(3, 0))))
    a(("sound.SampleAck", msg(4, f_double(1, 0.02), f_int(2, 150000))))
    a(("sound.TrainingAck", msg(6, f_int(1, 1), f_int(2, -2))))
    a(("sound.Error", msg(7, f_int(1, -1), f_text(2, "Failed to init sound device"))))
    # Clipboard.
    a(("clipboard.ClientCaps", msg(0, caps([("autoSyncAvailable", 1), ("files", 0)]))))
    a(("clipboard.ServerCaps", msg(1, caps([("autoSyncAvailable", 0), ("getSetAvailable", 0),
                                            ("supportsPromises", 0), ("files", 0)]))))
    a(("clipboard.Promises", msg(2, f_u32(1, 7), f_nested(2, content([("public.utf8-plain-text", b""),
                                                                      ("public.png", b"")])))))
    a(("clipboard.DataRequest", msg(3, f_u32(1, 8), f_nested(2, b""))))
    a(("clipboard.Data", msg(4, f_u32(1, 9), f_nested(2, content([("public.utf8-plain-text", b"hello"),
                                                                  ("public.png", b"")])))))
    a(("clipboard.Data.one", msg(4, f_u32(1, 0xFFFFFFFF), f_nested(2, content([("public.html", b"<b>x</b>")])))))
    a(("clipboard.Status", msg(5, f_u32(1, 9), f_int(2, 2))))
    return s


def canonical(b, depth=0):
    """The body as comparable values: fields grouped by number in field order
    (occurrences in order), nested records opened as bodies where they parse.
    The interleaved pairs of the clipboard records compare as sets of pairs."""
    g = {}
    for field, wire, v in parse(b):
        if wire == NESTED and depth < 6:
            v = canonical(v, depth + 1)
        elif wire == FLOAT:
            v = ("f", struct.pack("<f", v))
        elif wire == DOUBLE:
            v = ("d", struct.pack("<d", v))
        g.setdefault(field, []).append((wire, v))
    return tuple(sorted((k, tuple(v)) for k, v in g.items()))


def unordered_pairs(b, first, second):
    p = parse(b)
    keys = [v for f, w, v in p if f == first]
    vals = [(w, v) for f, w, v in p if f == second]
    if len(keys) != len(vals):
        raise ValueError("unpaired")
    return sorted(zip(keys, vals), key=repr)


def same(name, ours, theirs):
    if name.startswith("clipboard.") and name.split(".")[1] in ("ClientCaps", "ServerCaps"):
        return unordered_pairs(ours, 1, 2) == unordered_pairs(theirs, 1, 2) and \
            values(ours, 0, VARINT) == values(theirs, 0, VARINT)
    if name.startswith("clipboard.") and name.split(".")[1] in ("Promises", "DataRequest", "Data"):
        return values(ours, 0, VARINT) == values(theirs, 0, VARINT) and \
            values(ours, 1, VARINT) == values(theirs, 1, VARINT) and \
            unordered_pairs(values(ours, 2, NESTED)[0], 0, 1) == unordered_pairs(values(theirs, 2, NESTED)[0], 0, 1)
    return canonical(ours) == canonical(theirs)


def main():
    table = dict(samples())
    if sys.argv[1] == "build":
        for name, body in samples():
            print(name, body.hex())
        return 0
    if sys.argv[1] == "check":
        for line in sys.stdin:
            parts = line.split()
            if not parts:
                continue
            name = parts[0]
            ours = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
            theirs = table.get(name)
            try:
                if theirs is None:
                    print("bad %s: no such sample" % name)
                elif same(name, ours, theirs):
                    print("ok", name)
                else:
                    print("bad %s: %r != %r" % (name, canonical(ours), canonical(theirs)))
            except (ValueError, IndexError, struct.error, UnicodeDecodeError) as e:
                print("bad %s: %s" % (name, e))
        return 0
    print(__doc__)
    return 2
