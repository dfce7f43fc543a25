"""Decodes the tile codec's stream written by TLPZVSEncoderTest and checks it.

Written from the format's tables: the standard JPEG Huffman tables and
zigzag order, divisors from the factor each frame header announces (base
tables read transposed, halved, times the factor, clamped to 16..16384), a
cache mirrored from the first passes in slot order, and a float IDCT.

Usage: zvs_check.py DIR. DIR holds meta.txt ("width height subtype factor
frames"), frame_NNN.zvs (the encoder's output) and last.raw (the pixels of the
last input frame, 4 bytes each). Prints one line of results; exits 1 with a
reason when a check fails.
"""
import ctypes
import functools
import io
import os
import sys

import numpy as np
from PIL import Image

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
          41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
K1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
      14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
K2 = [17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 + [24, 26, 56] + [99] * 5 + [47, 66] + [99] * 46
DC_LUM = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHR = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))


def ac_symbols(first):
    # Annex K.3: the listed leading symbols, then every run/size pair not yet
    # listed in increasing order, which is how the standard tables continue.
    rest = [r * 16 + s for r in range(16) for s in range(1, 11) if r * 16 + s not in first]
    return first + rest


AC_LUM = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d],
          ac_symbols([0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
                      0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
                      0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
                      0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
                      0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57,
                      0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
                      0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
                      0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                      0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
                      0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
                      0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea]))
AC_CHR = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77],
          ac_symbols([0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
                      0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
                      0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
                      0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38,
                      0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56,
                      0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
                      0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
                      0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
                      0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
                      0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6,
                      0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea]))


def decode_table(definition):
    counts, symbols = definition
    assert sum(counts) == len(symbols), (sum(counts), len(symbols))
    table, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            table[(length, code)] = symbols[k]
            code += 1
            k += 1
        code <<= 1
    return table


TABLES = [(decode_table(DC_LUM), decode_table(AC_LUM)), (decode_table(DC_CHR), decode_table(AC_CHR))]


@functools.lru_cache(maxsize=None)
def divisors(factor):
    """The luminance and chrominance divisors of the factor (shared: never
    written to)."""
    lum = np.zeros(64, np.int64)
    chr_ = np.zeros(64, np.int64)
    for v in range(8):
        for u in range(8):
            lum[8 * v + u] = min(max((K1[8 * u + v] >> 1) * factor, 16), 16384)
            chr_[8 * v + u] = min(max((K2[8 * u + v] >> 1) * factor, 16), 16384)
    lum.flags.writeable = False
    chr_.flags.writeable = False
    return lum, chr_


class Bits:
    """MSB-first bits of the data; past its end they read as zeros."""

    def __init__(self, data):
        self.data, self.pos = bytes(data) + bytes(8), 0
        self.size = len(data)

    def peek(self, n):
        # n <= 32: five bytes always hold them.
        at = self.pos >> 3
        if at >= self.size:
            return 0
        word = int.from_bytes(self.data[at:at + 5], "big")
        return (word >> (40 - (self.pos & 7) - n)) & ((1 << n) - 1)

    def read(self, n):
        v = 0
        while n > 32:
            v = (v << 32) | self.read(32)
            n -= 32
        v = (v << n) | self.peek(n)
        self.pos += n
        return v

    def huff(self, table):
        bits = self.peek(16)
        for length in range(1, 17):
            symbol = table.get((length, bits >> (16 - length)))
            if symbol is not None:
                self.pos += length
                return symbol
        raise ValueError("bad Huffman code at bit %d" % self.pos)

    def value(self, size):
        if size == 0:
            return 0
        v = self.read(size)
        return v if v >= 1 << (size - 1) else v - (1 << size) + 1


class Tile:
    def __init__(self):
        self.block = None  # its rendered 8 x 8 pixels, until it changes
        self.kind = None
        self.colours = None
        self.masks = None
        self.coeffs = np.zeros(192, np.int64)
        self.sent = 0
        self.slot = None
        self.factor = None


class Decoder:
    SLOTS = 50000

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.cols, self.rows = (width + 7) // 8, (height + 7) // 8
        self.tiles = [Tile() for _ in range(self.cols * self.rows)]
        self.slots = {}  # slot -> [coeffs, held, factor]
        self.next_slot = 0
        self.factor = None
        self.stats = {"hits": 0, "refines": 0, "passes": 0, "resets": 0, "frames": 0}

    def frame(self, data):
        b = Bits(data)
        assert b.read(1) == 0, "tables follow"
        quant_follows, cache_reset = b.read(1), b.read(1)
        if quant_follows:
            self.factor = b.read(6)
            assert self.factor in (1, 8), self.factor
        assert self.factor is not None, "no factor before the first tile"
        if cache_reset:
            self.next_slot = 0
            self.stats["resets"] += 1
        self.stats["frames"] += 1
        while True:
            kind = b.read(2)
            if kind == 2:
                assert b.read(32) == 0
                assert b.pos // 8 == len(data), ("trailing bytes", b.pos, len(data))
                return
            assert kind == 0, kind
            assert (b.read(13), b.read(13)) == (0, 0)
            assert (b.read(16), b.read(16)) == (self.w, self.h)
            n = b.read(6) + 1
            i = 0
            while i < len(self.tiles):
                code = b.read(4)
                if code == 10:
                    count = b.read(16)
                    assert 1 <= count and i + count <= len(self.tiles), (count, i)
                    i += count
                    continue
                self.tile(b, self.tiles[i], code, n)
                i += 1

    def same_factor(self, t):
        # The stream cannot say which factor a tile's coefficients were
        # quantised with: a receiver reads each pass with the factor in force,
        # so a tile must be finished under the factor it was started with.
        if t.factor != self.factor:
            sys.exit("tile refined under factor %s after its first pass under %s" % (self.factor, t.factor))

    def tile(self, b, t, code, n):
        t.block = None
        if code in (0, 1):
            t.kind = code
        elif code == 2:
            t.kind, t.colours = 2, [b.read(8) for _ in range(3)]
        elif code == 3:
            t.kind, t.masks = 3, [b.read(8) for _ in range(8)]
        elif code == 4:
            t.kind = 4
            t.colours = [b.read(8) for _ in range(6)]
            t.masks = [b.read(8) for _ in range(8)]
        elif code == 7:
            first, update = b.read(1), b.read(1)
            self.stats["passes"] += 1
            if first:
                t.sent, t.coeffs, t.factor = 0, np.zeros(192, np.int64), self.factor
            assert t.kind == 7 or first, "refinement of a tile without coefficients"
            self.same_factor(t)
            t.kind = 7
            start, end = (1 if t.sent == 0 else t.sent), min(t.sent + n, 64)
            for comp in range(3):
                dc, ac = TABLES[0 if comp == 0 else 1]
                block = t.coeffs[64 * comp:64 * comp + 64]
                if first:
                    size = b.huff(dc)
                    assert size <= 11
                    block[0] = b.value(size)
                if t.sent + n > 1:
                    k = start
                    while k < end:
                        sym = b.huff(ac)
                        if sym == 0x00:
                            break
                        if sym == 0xF0:
                            k += 16
                            continue
                        k += sym >> 4
                        assert k < end, "run past the band"
                        block[ZIGZAG[k]] = b.value(sym & 15)
                        k += 1
            t.sent = end
            if first:
                t.slot = self.next_slot
                self.slots[t.slot] = [t.coeffs.copy(), end, t.factor]
                self.next_slot = (self.next_slot + 1) % self.SLOTS
            if update:
                assert t.slot in self.slots
                self.slots[t.slot] = [t.coeffs.copy(), t.sent, t.factor]
        elif code == 8:
            slot = b.read(16)
            assert slot in self.slots, "unknown slot %d" % slot
            coeffs, held, _ = self.slots[slot]
            # A receiver reads the slot's values with the factor in force;
            # the encoder found them equal to the tile's at that factor.
            t.kind, t.slot, t.coeffs, t.sent, t.factor = 7, slot, coeffs.copy(), held, self.factor
            self.stats["hits"] += 1
        elif code == 9:
            assert t.kind == 7 and t.slot in self.slots
            self.same_factor(t)
            coeffs, held, factor = self.slots[t.slot]
            t.coeffs, t.sent = coeffs.copy(), held
            self.stats["refines"] += 1
        else:
            raise ValueError("unknown tile code %d" % code)


# The orthonormal IDCT's basis; blocks come with the DCT's x 8 scale.
IDCT_BASIS = np.array([[np.sqrt((1 if u == 0 else 2) / 8.0) * np.cos((2 * x + 1) * u * np.pi / 16)
                        for x in range(8)] for u in range(8)])


def to_rgb(y, cb, cr):
    r = y + 1.402 * (cr - 128)
    g = y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)
    b = y + 1.772 * (cb - 128)
    return np.clip(np.round(np.stack([r, g, b], -1)), 0, 255)


def fdct_reference(rgb_block, lum, chr_, fdct):
    # libjpeg's integer colour conversion, its exported islow DCT, and its
    # quantiser's rounding.
    r, g, b = [rgb_block[..., i].astype(np.int64).ravel() for i in range(3)]
    fix = lambda x: int(x * 65536 + 0.5)
    y = (fix(0.299) * r + fix(0.587) * g + fix(0.114) * b + 32768) >> 16
    cb = (-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + (128 << 16) + 32767) >> 16
    cr = (fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + (128 << 16) + 32767) >> 16
    out = []
    for comp, d in ((y, lum), (cb, chr_), (cr, chr_)):
        block = (ctypes.c_int16 * 64)(*[int(v) - 128 for v in comp])
        fdct(block)
        v = np.array(block[:], np.int64)
        q = (np.abs(v) + d // 2) // d
        out.append(np.where(v < 0, -q, q))
    return np.concatenate(out)


def render(dec, check_dct=None):
    """The picture the decoder's tiles make (height x width x 3, RGB) and the
    mask of its DCT pixels. Without check_dct, DCT tiles show what has come
    so far; with it, each DCT tile first goes to check_dct(tile, column, row,
    visible height, visible width), and a tile never sent ends the program.
    The decoder keeps the picture: only tiles changed since the last call are
    drawn again."""
    height, width = dec.h, dec.w
    canvas = getattr(dec, "canvas", None)
    if canvas is None:
        canvas = dec.canvas = np.zeros((dec.rows * 8, dec.cols * 8, 3))
        for t in dec.tiles:
            t.block = None
    is_dct = np.zeros(len(dec.tiles), bool)
    dct = []  # the DCT tiles to draw again
    for idx, t in enumerate(dec.tiles):
        if t.kind == 7:
            is_dct[idx] = True
            if check_dct:
                r, c = divmod(idx, dec.cols)
                check_dct(t, c, r, min(8, height - 8 * r), min(8, width - 8 * c))
        elif t.kind is None and check_dct:
            r, c = divmod(idx, dec.cols)
            sys.exit("tile %d,%d never sent" % (c, r))
        if t.block is None:
            if t.kind == 7:
                dct.append(idx)
            else:
                t.block = tile_pixels(t)
                r, c = divmod(idx, dec.cols)
                canvas[8 * r:8 * r + 8, 8 * c:8 * c + 8] = t.block
    # The DCT tiles, all at once.
    if dct:
        tiles = [dec.tiles[idx] for idx in dct]
        coeffs = np.stack([t.coeffs for t in tiles]).reshape(len(dct), 3, 64).astype(np.float64)
        scale = np.stack([np.stack([lum, chr_, chr_]) for lum, chr_ in (divisors(t.factor) for t in tiles)])
        blocks = (coeffs * scale).reshape(len(dct), 3, 8, 8) / 8.0
        planes = np.einsum("ux,nkuv,vy->nkxy", IDCT_BASIS, blocks, IDCT_BASIS) + 128
        pixels = to_rgb(planes[:, 0], planes[:, 1], planes[:, 2])
        for idx, t, block in zip(dct, tiles, pixels):
            t.block = block
            r, c = divmod(idx, dec.cols)
            canvas[8 * r:8 * r + 8, 8 * c:8 * c + 8] = block
    dct_mask = np.repeat(np.repeat(is_dct.reshape(dec.rows, dec.cols), 8, 0), 8, 1)[:height, :width]
    return canvas[:height, :width].copy(), dct_mask


BLACK, WHITE = np.zeros((8, 8, 3)), np.full((8, 8, 3), 255.0)


@functools.lru_cache(maxsize=4096)
def flat_pixels(colour):
    return np.full((8, 8, 3), colour, np.float64)


def tile_pixels(t):
    """The 8 x 8 x 3 pixels a tile other than a DCT tile shows (black before
    it is sent); shared blocks are never written to."""
    if t.kind in (None, 0):
        return BLACK
    if t.kind == 1:
        return WHITE
    if t.kind == 2:
        return flat_pixels(tuple(t.colours))
    block = np.zeros((8, 8, 3))
    a, bcol = ([0, 0, 0], [255, 255, 255]) if t.kind == 3 else (t.colours[:3], t.colours[3:])
    for y in range(8):
        for x in range(8):
            block[y, x] = bcol if (t.masks[y] >> x) & 1 else a
    return block


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def jpeg_psnr(src, mask):
    """The PSNR over the mask of src after JPEG at quality 75 without
    subsampling: the mark the DCT tiles are held to."""
    buf = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(src)).save(buf, "JPEG", quality=75, subsampling=0)
    jpeg = np.asarray(Image.open(io.BytesIO(buf.getvalue())).convert("RGB"))
    return psnr(jpeg[mask], src[mask]) if mask.any() else 99.0


def main():
    folder = sys.argv[1]
    width, height, subtype, factor, frames = map(int, open(os.path.join(folder, "meta.txt")).read().split())
    dec = Decoder(width, height)
    for i in range(frames):
        dec.frame(open(os.path.join(folder, "frame_%03d.zvs" % i), "rb").read())
    raw = np.frombuffer(open(os.path.join(folder, "last.raw"), "rb").read(), np.uint8).reshape(height, width, 4)
    src = raw[..., [2, 1, 0]] if subtype == 201 else raw[..., [0, 1, 2]]
    assert dec.factor == factor, (dec.factor, factor)
    fdct = ctypes.CDLL("libjpeg.so.62").jpeg_fdct_islow
    fdct.argtypes = [ctypes.POINTER(ctypes.c_int16)]

    def check_dct(t, c, r, vh, vw):
        if t.sent != 64:
            sys.exit("tile %d,%d unfinished (%d sent)" % (c, r, t.sent))
        lum, chr_ = divisors(t.factor)
        block = src[8 * r:8 * r + vh, 8 * c:8 * c + vw]
        # Edge tiles repeat their last visible column and row.
        full = np.pad(block, ((0, 8 - vh), (0, 8 - vw), (0, 0)), mode="edge")
        want = fdct_reference(full, lum, chr_, fdct)
        if not np.array_equal(want, t.coeffs):
            sys.exit("tile %d,%d coefficients differ:\n%s\n%s" % (c, r, want[:16], t.coeffs[:16]))

    out, dct_mask = render(dec, check_dct)
    exact = ~dct_mask
    if not np.array_equal(out[exact], src[exact].astype(np.float64)):
        bad = np.argwhere(np.any(out != src, -1) & exact)[0]
        sys.exit("flat or mask pixel differs at %s: %s vs %s" % (bad, out[tuple(bad)], src[tuple(bad)]))

    ours = psnr(out[dct_mask], src[dct_mask]) if dct_mask.any() else 99.0
    theirs = jpeg_psnr(src, dct_mask)
    print("psnr %.3f jpeg %.3f hits %d refines %d passes %d resets %d frames %d dct %d" % (
        ours, theirs, dec.stats["hits"], dec.stats["refines"], dec.stats["passes"], dec.stats["resets"],
        dec.stats["frames"], int(dct_mask.sum())))
