"""Decodes a progressive screen stream written by the encoder's tests and
checks the decoded picture against the frames the test captured.

Usage: progressive_check.py DIR, where DIR holds meta.txt ("width height
subtype count"), out_NNN.bin (one output sample each, in order) and, for
the samples after which nothing was pending, exp_NNN.raw (the source frame,
rows packed: 4 bytes B, G, R, x per pixel for subtype 201, one RGB565 LE
value for 101). All payloads go through one inflater. Prints
"ok records N base B refine R checked C" or exits 1 naming the fault.
"""
import os
import struct
import sys
import zlib


def main():
    folder = sys.argv[1]
    with open(folder + '/meta.txt') as f:
        width, height, subtype, count = (int(v) for v in f.read().split())
    base = [0] * (width * height)
    fine = [0] * (width * height)
    inflater = zlib.decompressobj()
    records = bases = refines = checked = 0
    first = True
    for i in range(count):
        with open('%s/out_%03d.bin' % (folder, i), 'rb') as f:
            data = f.read()
        pos = 0
        while pos < len(data):
            x, y, w, h, layer, length = struct.unpack_from('<4HBI', data, pos)
            pos += 13
            payload = data[pos:pos + length]
            pos += length
            if len(payload) != length:
                raise SystemExit('record %d is cut short' % records)
            if first and payload[:1] != b'\x78':
                raise SystemExit('no zlib header at the start of the stream')
            first = False
            if not payload.endswith(b'\x00\x00\xff\xff'):
                raise SystemExit('payload %d does not end on a sync flush' % records)
            if x % 8 or y % 8 or w < 1 or h < 1 or h > 8 or x + w > width or y + h > height:
                raise SystemExit('bad record %r' % ((x, y, w, h),))
            pixels = inflater.decompress(payload)
            records += 1
            if layer == 3:
                bases += 1
                if len(pixels) != 2 * w * h:
                    raise SystemExit('base payload of %d bytes for %dx%d' % (len(pixels), w, h))
                values = struct.unpack('<%dH' % (w * h), pixels)
                for k, v in enumerate(values):
                    base[(y + k // w) * width + x + k % w] = v
            elif layer == 7:
                refines += 1
                if subtype != 201 or len(pixels) != w * h:
                    raise SystemExit('refinement payload of %d bytes for %dx%d' % (len(pixels), w, h))
                for k, v in enumerate(pixels):
                    fine[(y + k // w) * width + x + k % w] = v
            else:
                raise SystemExit('layer %d' % layer)
        name = '%s/exp_%03d.raw' % (folder, i)
        if not os.path.exists(name):
            continue
        with open(name, 'rb') as f:
            expected = f.read()
        checked += 1
        for p in range(width * height):
            if subtype == 101:
                want = struct.unpack_from('<H', expected, 2 * p)[0]
                got = base[p]
            else:
                want = tuple(expected[4 * p:4 * p + 3])
                v, r = base[p], fine[p]
                got = (((v & 0x1F) << 3) | (r & 7), (((v >> 5) & 0x3F) << 2) | ((r >> 3) & 3),
                       ((v >> 11) << 3) | (r >> 5))
            if got != want:
                raise SystemExit('sample %d differs at (%d, %d): %r, not %r' %
                                 (i, p % width, p // width, got, want))
    print('ok records %d base %d refine %d checked %d' % (records, bases, refines, checked))


if __name__ == '__main__':
    main()
