"""Outside checks of the clipboard snapshot's conversions: Pillow for DIBs and
PNGs, a writer of the "HTML Format" envelope, and an Apple scrap reader and
writer written from the format table with struct only.

A scrap: every integer an unsigned 32-bit big-endian number. Flavour count;
per flavour the identifier's length and UTF-8 bytes, a reserved number, the
tag count and per tag the class and the value (length and bytes each), then
the data's length and bytes.

  tl_clipboard_peer.py dib-vs-png DIB PNG    "same" when Pillow reads the DIB
                                             (behind a BMP file header) and the
                                             PNG to the same RGBA pixels
  tl_clipboard_peer.py dib-vs-image DIB IMG TOLERANCE
                                             the same for any image Pillow
                                             reads, each channel within the
                                             tolerance
  tl_clipboard_peer.py dib-alpha-vs-png DIB PNG
                                             "same" when the rows of an
                                             uncompressed 32-bit DIB, read as
                                             B, G, R and straight alpha, are
                                             the PNG's RGBA pixels
  tl_clipboard_peer.py envelope HEX_HTML     the envelope of the document, hex
  tl_clipboard_peer.py scrap-sample NAME     a scrap of ours, hex
  tl_clipboard_peer.py scrap-read HEX        one line per flavour:
                                             "<uti>|<class>=<tag>;...|<data hex>"
  tl_clipboard_peer.py scrap-echo HEX        the scrap read and written again
"""
import io
import struct
import sys

from PIL import Image


def bmp_of_dib(dib):
    header_size, = struct.unpack_from('<I', dib, 0)
    bit_count, compression = struct.unpack_from('<HI', dib, 14)
    offset = 14 + header_size + (12 if compression == 3 else 0)
    return b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, offset) + dib


def rgba(image):
    return image.convert('RGBA')


def dib_vs_image(dib_path, image_path, tolerance):
    with open(dib_path, 'rb') as f:
        ours = rgba(Image.open(io.BytesIO(bmp_of_dib(f.read()))))
    theirs = rgba(Image.open(image_path))
    if ours.size != theirs.size:
        return 'size %dx%d against %dx%d' % (ours.size + theirs.size)
    worst = max((abs(a - b) for a, b in zip(ours.tobytes(), theirs.tobytes())), default=0)
    return 'same' if worst <= tolerance else 'differ by %d' % worst


def dib_alpha_vs_png(dib_path, png_path):
    """Pillow's BMP reader drops the A byte of 32-bit pixels: the rows are
    read here as they are."""
    with open(dib_path, 'rb') as f:
        dib = f.read()
    width, height = struct.unpack_from('<ii', dib, 4)
    ours = Image.frombytes('RGBA', (width, height), dib[40:40 + 4 * width * height], 'raw', 'BGRA', 0, -1)
    theirs = rgba(Image.open(png_path))
    if ours.size != theirs.size:
        return 'size %dx%d against %dx%d' % (ours.size + theirs.size)
    differ = [(i, a, b) for i, (a, b) in enumerate(zip(ours.getdata(), theirs.getdata())) if a != b]
    return 'same' if not differ else 'differ %s' % differ[:2]


def envelope(html):
    """The clipboard's HTML envelope: a header of zero-padded offsets, then
    the document with the fragment between the comment markers."""
    start_marker, end_marker = b'<!--StartFragment-->', b'<!--EndFragment-->'
    template = ('Version:0.9\r\nStartHTML:%010d\r\nEndHTML:%010d\r\n'
                'StartFragment:%010d\r\nEndFragment:%010d\r\n')
    header_length = len(template % (0, 0, 0, 0))
    start_html = header_length
    end_html = start_html + len(html)
    fragment_start = start_html + html.find(start_marker) + len(start_marker)
    fragment_end = start_html + html.find(end_marker)
    header = (template % (start_html, end_html, fragment_start, fragment_end)).encode()
    return header + html


def u32(v):
    return struct.pack('>I', v)


def part(b):
    return u32(len(b)) + b


def write_scrap(flavours):
    out = u32(len(flavours))
    for uti, tags, data in flavours:
        out += part(uti.encode()) + u32(0) + u32(len(tags))
        for tag_class, tag in tags:
            out += part(tag_class.encode()) + part(tag.encode())
        out += part(data)
    return out


def read_scraps(b):
    """Every scrap of the bytes, back to back; raises on a short read."""
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(b):
            raise ValueError('short')
        pos += n
        return b[pos - n:pos]

    def number():
        return struct.unpack('>I', take(4))[0]

    flavours = []
    while pos < len(b):
        for _ in range(number()):
            uti = take(number()).decode()
            number()  # reserved
            tags = []
            for _ in range(number()):
                tag_class = take(number()).decode()
                tags.append((tag_class, take(number()).decode()))
            flavours.append((uti, tags, take(number())))
    return flavours


def small_png():
    out = io.BytesIO()
    Image.new('RGBA', (2, 3), (10, 20, 30, 255)).save(out, 'PNG')
    return out.getvalue()


PNG_2x3 = small_png()

SAMPLES = {
    # Known types with their tags, a flavour without identifier, a file URL
    # and a drag image.
    'mixed': [[('public.utf8-plain-text', [('com.apple.ostype', 'utf8')], 'h\u00e9'.encode()),
               ('', [], b'anonymous'),
               ('public.file-url', [], b'file:///tmp/a%20b.txt'),
               ('com.apple.remotedesktop.dragimage-png', [], PNG_2x3),
               ('public.png', [], PNG_2x3)]],
    # Two scraps back to back.
    'two': [[('public.rtf', [], b'{\\rtf1}')], [('public.html', [], b'<b>x</b>')]],
    # A drag image that does not decode.
    'bad-drag': [[('public.utf8-plain-text', [], b'text'),
                  ('com.apple.remotedesktop.dragimage-png', [], b'not a png')]],
}


def main():
    command = sys.argv[1]
    if command == 'dib-vs-png':
        print(dib_vs_image(sys.argv[2], sys.argv[3], 0))
    elif command == 'dib-vs-image':
        print(dib_vs_image(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    elif command == 'dib-alpha-vs-png':
        print(dib_alpha_vs_png(sys.argv[2], sys.argv[3]))
    elif command == 'envelope':
        print(envelope(bytes.fromhex(sys.argv[2])).hex())
    elif command == 'scrap-sample':
        print(b''.join(write_scrap(s) for s in SAMPLES[sys.argv[2]]).hex())
    elif command == 'scrap-read':
        for uti, tags, data in read_scraps(bytes.fromhex(sys.stdin.read().strip())):
            print('%s|%s|%s' % (uti, ';'.join('%s=%s' % t for t in tags), data.hex()))
    elif command == 'scrap-echo':
        print(write_scrap(read_scraps(bytes.fromhex(sys.stdin.read().strip()))).hex())
    else:
        raise SystemExit('unknown command ' + command)


if __name__ == '__main__':
    main()
