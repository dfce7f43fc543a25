# The clipboard channel's viewer against the X11 clipboard bridge: it sets
# and promises contents through the channel and pastes them with xclip on
# the host's display, printing one line per step.
#
# usage: tl_clipboard_bridge_viewer.py PORT SCENARIO DISPLAY
#   manual   snapshots set by data, pasted byte-exact as UTF8_STRING,
#            text/rtf, image/png and image/bmp
#   auto     promises: a paste asks the viewer, the data arrives within the
#            wait and pastes; a copy by another program drops the promises
#            with status 2
#   bench    prints the median milliseconds of a promised 10 MB image and of
#            a promised small text pasted with xclip -o ("viewer_image",
#            "viewer_text"), and of the same bytes pasted from xclip -i
#            ("xclip_image", "xclip_text")
import os
import signal
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers.tlp_clipboard_viewer import (CLIENT_CAPS, DATA, DATA_REQUEST, PROMISES, STATUS, Viewer,  # noqa: E402
                                  caps, clipboard_message, msg, show, u32)

TEXT = 'h\u00e9llo\nworld'.encode()
RTF = b'{\\rtf1 bridged}'


def png_bytes():
    """A 2 x 2 RGBA PNG written by hand."""
    raw = b''.join(b'\0' + bytes([255, 0, 0, 255, 0, 255, 0, 128]) for _ in range(2))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 2, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def dib_bytes():
    """A 3 x 2 DIB of 24 bits, rows padded to 12 bytes."""
    rows = b''.join(bytes(range(row * 9, row * 9 + 9)) + b'\0\0\0' for row in range(2))
    return struct.pack('<IiiHHIIiiII', 40, 3, 2, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows


def xclip(display, *arguments, stdin=None):
    return subprocess.Popen(['/usr/bin/timeout', '10', '/usr/bin/xclip', '-selection', 'clipboard'] + list(arguments),
                            env={'DISPLAY': display}, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=stdin)


def paste(display, target):
    out, _ = xclip(display, '-o', '-t', target).communicate(timeout=15)
    return out


def report(target, out, expected):
    print('paste', target, 'exact' if out == expected else 'differs (%d bytes)' % len(out))
    sys.stdout.flush()


def until_offered(display, target):
    """Waits, at most 10 s, until the clipboard lists the target."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if target.encode() in paste(display, 'TARGETS').split(b'\n'):
            return True
    return False


def manual(v, display):
    v.send(msg(CLIENT_CAPS, caps([])))
    show(v)
    v.send(clipboard_message(DATA, 1, [('public.utf8-plain-text', TEXT), ('public.rtf', RTF),
                                       ('public.png', png_bytes())]))
    show(v)
    for target, expected in [('UTF8_STRING', TEXT), ('text/rtf', RTF), ('image/png', png_bytes())]:
        report(target, paste(display, target), expected)
    dib = dib_bytes()
    v.send(clipboard_message(DATA, 2, [('com.microsoft.dib', dib)]))
    show(v)
    bmp = b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, 54) + dib
    report('image/bmp', paste(display, 'image/bmp'), bmp)


def auto(v, display):
    v.send(msg(CLIENT_CAPS, caps([('autoSyncAvailable', 1)])))
    show(v)
    v.send(clipboard_message(PROMISES, 7, [('public.rtf', b''), ('public.utf8-plain-text', b'')]))
    print('offered', until_offered(display, 'text/rtf'))
    pasting = xclip(display, '-o', '-t', 'text/rtf')
    code, fields = show(v)
    assert code == DATA_REQUEST
    v.send(clipboard_message(DATA, u32(fields, 1), [('public.rtf', RTF)]))
    show(v)
    out, _ = pasting.communicate(timeout=15)
    report('text/rtf', out, RTF)
    # Another program copies: the promises left are dropped.
    copying = xclip(display, '-i', '-quiet', '-t', 'UTF8_STRING', stdin=subprocess.PIPE)
    copying.stdin.write(b'foreign')
    copying.stdin.close()
    while True:
        code, fields = v.receive()
        if code == STATUS:
            print('status', u32(fields, 1), fields[2][0][1])
            break
    copying.terminate()
    copying.wait(timeout=15)


def timed_promised_paste(v, display, transaction, kind, target, payload):
    """Promises the type, then times a paste that fetches it from us."""
    v.send(clipboard_message(PROMISES, transaction, [(kind, b'')]))
    assert until_offered(display, target)
    start = time.perf_counter()
    pasting = xclip(display, '-o', '-t', target)
    fields = receive_code(v, DATA_REQUEST)
    v.send(clipboard_message(DATA, u32(fields, 1), [(kind, payload)]))
    out, _ = pasting.communicate(timeout=30)
    elapsed = time.perf_counter() - start
    assert out == payload
    return elapsed


def receive_code(v, wanted):
    """The next message of the code; statuses and announcements of the
    host's own changes in between are passed over."""
    while True:
        code, fields = v.receive()
        if code == wanted:
            return fields


def timed_xclip_paste(display, target, payload):
    """Times a paste of the same bytes served by xclip -i."""
    copying = xclip(display, '-i', '-quiet', '-t', target, stdin=subprocess.PIPE)
    copying.stdin.write(payload)
    copying.stdin.close()
    # xclip offers its target alone; ours offers the BMP form of an image
    # and the Latin-1 form of a text too.
    other = b'image/bmp' if target == 'image/png' else b'STRING'
    deadline = time.monotonic() + 10
    while other in paste(display, 'TARGETS').split(b'\n') and time.monotonic() < deadline:
        pass
    start = time.perf_counter()
    out, _ = xclip(display, '-o', '-t', target).communicate(timeout=30)
    elapsed = time.perf_counter() - start
    assert out == payload
    copying.terminate()
    copying.wait(timeout=15)
    return elapsed


def bench(v, display):
    v.send(msg(CLIENT_CAPS, caps([('autoSyncAvailable', 1)])))
    v.receive()
    # A 10 MB PNG: stored blocks of random bytes behind a valid header.
    side = 1620
    raw = b''.join(b'\0' + os.urandom(side * 4) for _ in range(side))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    image = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)) +
             chunk(b'IDAT', zlib.compress(raw, 0)) + chunk(b'IEND', b''))
    text = 'a small text to paste'.encode()
    runs = {'viewer_image': [], 'xclip_image': [], 'viewer_text': [], 'xclip_text': []}
    transaction = 20
    for _ in range(3):
        transaction += 1
        runs['viewer_image'].append(timed_promised_paste(v, display, transaction, 'public.png', 'image/png', image))
        runs['xclip_image'].append(timed_xclip_paste(display, 'image/png', image))
    for _ in range(5):
        transaction += 1
        runs['viewer_text'].append(timed_promised_paste(v, display, transaction, 'public.utf8-plain-text',
                                                        'UTF8_STRING', text))
        runs['xclip_text'].append(timed_xclip_paste(display, 'UTF8_STRING', text))
    print('megabytes %.2f' % (len(image) / 1e6))
    for name, values in runs.items():
        print('%s %.1f' % (name, sorted(values)[len(values) // 2] * 1e3))


def main():
    # A viewer that would wait for ever fails instead.
    signal.alarm(300)
    port, scenario, display = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    v = Viewer(port)
    v.open(3, b'CLIPBOAR')
    if v.open(5, b'CLIPBOARD') != 0:
        return
    {'manual': manual, 'auto': auto, 'bench': bench}[scenario](v, display)
    sys.stdout.flush()


if __name__ == '__main__':
    main()
