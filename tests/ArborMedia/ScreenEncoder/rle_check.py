"""Decodes a run-length screen stream written by the encoder's tests and
checks every decoded frame against the frame the test captured.

Usage: rle_check.py DIR, where DIR holds meta.txt ("width height subtype
count"), out_NNN.bin (one output sample each) and exp_NNN.raw (the frame
after that sample, 4 bytes B, G, R, x per pixel, rows packed). Prints one
line "ok frames N" or exits 1 with the first difference.
"""
import struct
import sys


def decode(data, canvas, width, height, pixel_size):
    count, = struct.unpack_from('<H', data, 0)
    pos = 2
    for _ in range(count if count else 1):
        x, y, w, h = struct.unpack_from('<4H', data, pos)
        pos += 8
        n = w * h
        k = 0
        while k < n:
            c = data[pos]
            pos += 1
            if 2 <= c <= 127:
                pixels = [data[pos:pos + pixel_size]] * c
                pos += pixel_size
            elif c >= 129:
                pixels = [data[pos + i * pixel_size:pos + (i + 1) * pixel_size] for i in range(256 - c)]
                pos += (256 - c) * pixel_size
            else:
                raise ValueError('bad packet byte %d at %d' % (c, pos - 1))
            if k + len(pixels) > n:
                raise ValueError('packet runs past its rectangle at %d' % pos)
            for p in pixels:
                if pixel_size == 3:
                    rgb = bytes(p)
                else:
                    if p[3] != 255:
                        raise ValueError('fourth byte %d' % p[3])
                    rgb = bytes((p[2], p[1], p[0]))
                px, py = x + k % w, y + k // w
                if px >= width or py >= height:
                    raise ValueError('pixel outside the frame')
                canvas[(py * width + px) * 3:(py * width + px) * 3 + 3] = rgb
                k += 1
    if pos != len(data):
        raise ValueError('%d bytes left over' % (len(data) - pos))


def main():
    folder = sys.argv[1]
    with open(folder + '/meta.txt') as f:
        width, height, subtype, count = (int(v) for v in f.read().split())
    pixel_size = 4 if subtype == 412 else 3
    canvas = bytearray(width * height * 3)
    for i in range(count):
        with open('%s/out_%03d.bin' % (folder, i), 'rb') as f:
            decode(f.read(), canvas, width, height, pixel_size)
        with open('%s/exp_%03d.raw' % (folder, i), 'rb') as f:
            expected = f.read()
        for p in range(width * height):
            want = bytes((expected[4 * p + 2], expected[4 * p + 1], expected[4 * p]))
            if canvas[3 * p:3 * p + 3] != want:
                print('frame %d differs at pixel (%d, %d)' % (i, p % width, p // width))
                return 1
    print('ok frames %d' % count)
    return 0


if __name__ == '__main__':
    sys.exit(main())
