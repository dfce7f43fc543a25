#!/usr/bin/python3
"""Checks the tile codec's OpenCL results against the kernel's arithmetic,
rendered here from the record layout and the rules of the computation:
clamped point reads, the tile types in their order of precedence, colour
conversion in single precision rounded half away from zero, the IJG integer
DCT ("islow", 13-bit constants), coefficients clamped to -8192..8176 and
divided truncating toward zero, and the XOR of rotated words as the hash.

Usage:
  zvs_opencl_check.py records DIR
    DIR holds meta.txt ("width height x y w h check sentinel"), frame.raw
    and last.raw (4 bytes a pixel, blue first), divisors.bin (64 little-
    endian 32-bit entries) and records.bin (every record of the grid, as
    read back, filled with the sentinel before the launch). Every byte is
    checked: the bytes a record does not list keep the sentinel, and so do
    the records past the rectangle's tiles. Prints "tiles N dct D unchanged
    U clamped C truncated T".
  zvs_opencl_check.py stream DIR
    As zvs_check.py DIR, with every DCT tile's coefficients checked against
    this arithmetic instead of the CPU's.
"""
import os
import sys
from pathlib import Path

import numpy as np

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))

BYTES_PER_TILE = 390
F = np.float32


def pixel_grid(raw, width, height):
    """The frame as 0xRRGGBB words, height x width."""
    a = np.frombuffer(raw, np.uint8).reshape(height, width, 4).astype(np.uint32)
    return (a[..., 2] << 16) | (a[..., 1] << 8) | a[..., 0]


def tile_pixels(grid, x0, y0):
    """The 8 x 8 pixels at (x0, y0), reads past the frame clamped to its edge."""
    height, width = grid.shape
    ys = np.clip(np.arange(y0, y0 + 8), 0, height - 1)
    xs = np.clip(np.arange(x0, x0 + 8), 0, width - 1)
    return grid[np.ix_(ys, xs)].reshape(64)


def centred(value):
    v = value.astype(np.float64)
    rounded = np.where(v >= 0, np.floor(v + 0.5), -np.floor(-v + 0.5))
    return np.clip(rounded, 0, 255).astype(np.int64) - 128


def colour_planes(px):
    r = ((px >> 16) & 255).astype(F)
    g = ((px >> 8) & 255).astype(F)
    b = (px & 255).astype(F)
    y = ((F(0.29900) * r + F(0.58700) * g) + F(0.11400) * b) + F(0.5)
    cb = ((F(-0.16874) * r - F(0.33126) * g) + F(0.50000) * b) + F(128.5)
    cr = ((F(0.50000) * r - F(0.41869) * g) - F(0.08131) * b) + F(128.5)
    return [centred(y), centred(cb), centred(cr)]


def descale(x, n):
    return (x + (1 << (n - 1))) >> n


def fdct8(d, column_pass):
    tmp0, tmp7 = d[0] + d[7], d[0] - d[7]
    tmp1, tmp6 = d[1] + d[6], d[1] - d[6]
    tmp2, tmp5 = d[2] + d[5], d[2] - d[5]
    tmp3, tmp4 = d[3] + d[4], d[3] - d[4]
    tmp10, tmp13 = tmp0 + tmp3, tmp0 - tmp3
    tmp11, tmp12 = tmp1 + tmp2, tmp1 - tmp2
    shift = 15 if column_pass else 11
    out = [0] * 8
    if column_pass:
        out[0], out[4] = descale(tmp10 + tmp11, 2), descale(tmp10 - tmp11, 2)
    else:
        out[0], out[4] = (tmp10 + tmp11) * 4, (tmp10 - tmp11) * 4
    z1 = (tmp12 + tmp13) * 4433
    out[2] = descale(z1 + tmp13 * 6270, shift)
    out[6] = descale(z1 - tmp12 * 15137, shift)
    z1, z2, z3, z4 = tmp4 + tmp7, tmp5 + tmp6, tmp4 + tmp6, tmp5 + tmp7
    z5 = (z3 + z4) * 9633
    tmp4, tmp5, tmp6, tmp7 = tmp4 * 2446, tmp5 * 16819, tmp6 * 25172, tmp7 * 12299
    z1, z2, z3, z4 = -z1 * 7373, -z2 * 20995, -z3 * 16069 + z5, -z4 * 3196 + z5
    out[7] = descale(tmp4 + z1 + z3, shift)
    out[5] = descale(tmp5 + z2 + z4, shift)
    out[3] = descale(tmp6 + z2 + z3, shift)
    out[1] = descale(tmp7 + z1 + z4, shift)
    return out


def islow(block):
    m = [[int(block[8 * r + c]) for c in range(8)] for r in range(8)]
    m = [fdct8(row, False) for row in m]
    cols = [fdct8([m[r][c] for r in range(8)], True) for c in range(8)]
    return [cols[c][r] for r in range(8) for c in range(8)]


class Counts:
    clamped = 0
    truncated = 0  # negative quotients that floor division would have moved


def quantise(value, divisor, counts):
    v = min(max(value, -8192), 8176)
    if v != value:
        counts.clamped += 1
    q = abs(v) // divisor
    q = -q if v < 0 else q
    if v < 0 and v % divisor:
        counts.truncated += 1
    return q


def kernel_coefficients(px, lum, chr_, counts):
    """The 192 quantised coefficients (Y, Cb, Cr) and the hash of a tile."""
    planes = colour_planes(px)
    coeffs = []
    for k, plane in enumerate(planes):
        dct = islow(plane)
        coeffs += [quantise(dct[p], int(lum[p] if k == 0 else chr_[p]), counts) for p in range(64)]
    hash_ = 0
    mask = 0xFFFFFFFF
    for p in range(64):
        w = ((coeffs[p] << 20) & mask) | ((coeffs[64 + p] << 10) & mask) | (coeffs[128 + p] & mask)
        s = p % 32
        hash_ ^= ((w << s) | (w >> (32 - s))) & mask if s else w
    return coeffs, hash_


def expected_record(px, last_px, check, lum, chr_, record, counts):
    """Writes the tile's listed bytes into record; answers the type."""
    a = int(px[0])
    colours = list(dict.fromkeys(int(p) for p in px))
    if all(int(p) == 0 for p in px):
        kind = 0
    elif all(int(p) == 0xFFFFFF for p in px):
        kind = 1
    elif len(colours) == 1:
        kind = 2
        record[1:4] = bytes([(a >> 16) & 255, (a >> 8) & 255, a & 255])
    elif check and np.array_equal(px, last_px):
        kind = 10
    elif len(colours) == 2:
        b = colours[1]
        bw = {a, b} == {0, 0xFFFFFF}
        marked = 0xFFFFFF if bw else b
        masks = bytes(sum(1 << k for k in range(8) if int(px[8 * r + k]) == marked) for r in range(8))
        if bw:
            kind = 3
            record[1:9] = masks
        else:
            kind = 4
            record[1:7] = bytes([(a >> 16) & 255, (a >> 8) & 255, a & 255, (b >> 16) & 255, (b >> 8) & 255, b & 255])
            record[7:15] = masks
    else:
        kind = 7
        coeffs, hash_ = kernel_coefficients(px, lum, chr_, counts)
        record[2:386] = np.array(coeffs, np.int16).astype("<i2").tobytes()
        record[386:390] = hash_.to_bytes(4, "little")
    record[0] = kind
    return kind


def check_records(folder):
    width, height, x, y, w, h, check, sentinel = map(int, open(os.path.join(folder, "meta.txt")).read().split())
    grid = pixel_grid(open(os.path.join(folder, "frame.raw"), "rb").read(), width, height)
    last = pixel_grid(open(os.path.join(folder, "last.raw"), "rb").read(), width, height)
    table = np.frombuffer(open(os.path.join(folder, "divisors.bin"), "rb").read(), "<u4")
    lum, chr_ = table >> 16, table & 0xFFFF
    got = open(os.path.join(folder, "records.bin"), "rb").read()
    want = bytearray([sentinel]) * len(got)
    across, down = (w + 7) // 8, (h + 7) // 8
    counts = Counts()
    kinds = {}
    for i in range(across * down):
        s, t = i % across, i // across
        px = tile_pixels(grid, x + 8 * s, y + 8 * t)
        last_px = tile_pixels(last, x + 8 * s, y + 8 * t)
        record = bytearray(want[i * BYTES_PER_TILE:(i + 1) * BYTES_PER_TILE])
        kind = expected_record(px, last_px, check, lum, chr_, record, counts)
        kinds[kind] = kinds.get(kind, 0) + 1
        want[i * BYTES_PER_TILE:(i + 1) * BYTES_PER_TILE] = record
    if bytes(want) != got:
        first = next(i for i in range(len(got)) if got[i] != want[i])
        tile, offset = divmod(first, BYTES_PER_TILE)
        sys.exit("record %d differs at byte %d: got %d, want %d (type got %d, want %d)" % (
            tile, offset, got[first], want[first], got[tile * BYTES_PER_TILE], want[tile * BYTES_PER_TILE]))
    print("tiles %d dct %d unchanged %d clamped %d truncated %d" % (
        across * down, kinds.get(7, 0), kinds.get(10, 0), counts.clamped, counts.truncated))


def check_stream(folder):
    from telvane_peers import zvs_check

    width, height, subtype, factor, frames = map(int, open(os.path.join(folder, "meta.txt")).read().split())
    dec = zvs_check.Decoder(width, height)
    for i in range(frames):
        dec.frame(open(os.path.join(folder, "frame_%03d.zvs" % i), "rb").read())
    raw = open(os.path.join(folder, "last.raw"), "rb").read()
    grid = pixel_grid(raw, width, height)
    arr = np.frombuffer(raw, np.uint8).reshape(height, width, 4)
    src = arr[..., [2, 1, 0]]
    if dec.factor != factor:
        sys.exit("factor %d, want %d" % (dec.factor, factor))

    def check_dct(t, c, r, vh, vw):
        if t.sent != 64:
            sys.exit("tile %d,%d unfinished (%d sent)" % (c, r, t.sent))
        lum, chr_ = zvs_check.divisors(t.factor)
        want, _ = kernel_coefficients(tile_pixels(grid, 8 * c, 8 * r), lum, chr_, Counts())
        if list(want) != [int(v) for v in t.coeffs]:
            sys.exit("tile %d,%d coefficients differ:\n%s\n%s" % (c, r, want[:16], list(t.coeffs[:16])))

    out, dct_mask = zvs_check.render(dec, check_dct)
    exact = ~dct_mask
    if not np.array_equal(out[exact], src[exact].astype(np.float64)):
        bad = np.argwhere(np.any(out != src, -1) & exact)[0]
        sys.exit("flat or mask pixel differs at %s: %s vs %s" % (bad, out[tuple(bad)], src[tuple(bad)]))
    ours = zvs_check.psnr(out[dct_mask], src[dct_mask]) if dct_mask.any() else 99.0
    print("psnr %.3f jpeg %.3f frames %d dct %d" % (ours, zvs_check.jpeg_psnr(src, dct_mask), dec.stats["frames"],
                                                    int(dct_mask.sum())))


if __name__ == "__main__":
    {"records": check_records, "stream": check_stream}[sys.argv[1]](sys.argv[2])
