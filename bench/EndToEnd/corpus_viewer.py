# The screen corpus benchmark's viewer. It watches the main display over
# the service with H.264 (decoding every frame with libavcodec) or with the
# tile codec, or reads an H.264 elementary stream from its standard input
# (ffmpeg's output) and decodes that. Every frame is acknowledged at once.
#
# The drawing puts a mark in the screen's top left corner at each tick: two
# 16 x 16 grey squares side by side, whose levels (16 steps of 17) give the
# tick number modulo 256, high half first. For every frame the viewer reads
# the mark from the decoded picture: with H.264 from the luma plane (libyuv's
# BT.601 studio range), with the tile codec from the solid tiles at the
# squares' corners, which are the first tiles of each frame (the tiles of a
# frame come in rows from the top left, so only those few are read).
#
# Lines: "ready" once the video runs, then per frame
# "frame <CLOCK_MONOTONIC seconds once decoded> <sample bytes> <mark or -1>
# <sample timestamp> <capture latency>": the road's frames give the first
# sample's timestamp and capture latency (a frame the server repeats for the
# encoder to refine has a timestamp 1/60 s after the one before and no
# latency); ffmpeg's give -1 -1.
#
# usage: corpus_viewer.py h264|tile PORT ACCESS_CODE
#        corpus_viewer.py stdin
import os
import sys
import time
from pathlib import Path

import av

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))


FORMAT_TILE_CODEC = 1
FORMAT_H264 = 2
NO_CURSOR = 4
SQUARE = 16


def level(grey):
    """The mark's step (0-15) nearest to the grey level."""
    return max(0, min(15, int(round(grey / 17.0))))


def luma_grey(y):
    return (y - 16) * 255.0 / 219.0


class H264Marks:
    def __init__(self, extradata=None):
        self.codec = av.CodecContext.create('h264', 'r')
        self.codec.thread_type = 'NONE'
        if extradata:
            self.codec.extradata = extradata
        self.mark = -1

    def pictures(self, pictures):
        for picture in pictures:
            plane = picture.planes[0]
            row = memoryview(plane)[8 * plane.line_size:9 * plane.line_size]
            self.mark = level(luma_grey(row[8])) * 16 + level(luma_grey(row[SQUARE + 8]))
        return self.mark

    def decode(self, data):
        return self.pictures(self.codec.decode(av.Packet(data)))


class Bits:
    def __init__(self, data):
        self.d = data
        self.pos = 0

    def read(self, n):
        v = 0
        for _ in range(n):
            byte = self.d[self.pos >> 3]
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v


class TileMarks:
    """Reads tiles 0 to 3 of each frame (the squares' first row of tiles):
    solid tiles give their grey, skipped tiles keep it."""

    def __init__(self):
        self.grey = [0, 0, 0, 0]
        self.factor_seen = False

    def decode(self, data):
        b = Bits(data)
        if b.read(1) != 0:
            return self.mark()
        quant, _ = b.read(1), b.read(1)
        if quant:
            b.read(6)
        if b.read(2) != 0:
            return self.mark()
        b.read(13 + 13 + 16 + 16)
        b.read(6)
        i = 0
        while i < 4:
            code = b.read(4)
            if code == 10:
                i += b.read(16)
                continue
            if code == 0:
                self.grey[i] = 0
            elif code == 1:
                self.grey[i] = 255
            elif code == 2:
                self.grey[i] = b.read(8)
                b.read(16)
            else:
                self.grey[i] = -1  # not a solid tile: the mark is hidden
                break
            i += 1
        return self.mark()

    def mark(self):
        if self.grey[0] < 0 or self.grey[2] < 0:
            return -1
        return level(self.grey[0]) * 16 + level(self.grey[2])


def one(g, field, default=None):
    got = g.get(field)
    return got[0][1] if got else default


def report(size, mark, stamp=-1.0, latency=-1):
    print('frame %.6f %d %d %.6f %d' % (time.monotonic(), size, mark, stamp, latency))
    sys.stdout.flush()


def watch(kind, port, access_code):
    from telvane_peers import e2e_viewer
    from telvane_peers import road_viewer
    from telvane_peers import tlp_channel_peer as peer
    video = e2e_viewer.open_routed_video(port, access_code)
    if video is None:
        return
    wanted = FORMAT_H264 if kind == 'h264' else FORMAT_TILE_CODEC
    video.send(peer.msg(0, peer.f_int(1, 1)))
    video.send(peer.msg(2, peer.ints(1, [wanted]), peer.f_int(2, 0), peer.f_int(3, 0),
                        peer.f_int(4, 1920 if kind == 'h264' else 0), peer.f_int(5, 1080 if kind == 'h264' else 0),
                        peer.ints(6, [NO_CURSOR]), peer.f_int(7, 0)))
    while True:
        g = peer.grouped(video.next())
        if one(g, 0) == 3:
            break
    video = road_viewer.VideoReader(video)
    display_id = one(g, 1, 0) & 0xFFFFFFFF
    bounds = peer.grouped(one(g, 2, b''))
    width, height = one(bounds, 2, 0), one(bounds, 3, 0)
    start = [peer.f_u32(1, display_id), peer.f_nested(2, peer.rect([0, 0, width, height])),
             peer.f_nested(3, peer.size([width, height]))]
    if kind == 'h264':
        start += [peer.f_int(4, 0), peer.ints(5, [FORMAT_H264]), peer.f_int(6, 0), peer.f_int(7, 0),
                  peer.f_int(8, width), peer.f_int(9, height), peer.f_int(10, 0), peer.f_int(11, 0),
                  peer.f_int(12, 0), peer.f_int(13, 0), peer.f_int(14, width * height // 256), peer.f_int(15, 0)]
    video.send(peer.msg(4, *start))
    print('ready')
    sys.stdout.flush()
    ack = peer.msg(8, peer.f_double(1, 0), peer.f_double(2, 0), peer.f_double(3, 0))
    marks = TileMarks() if kind == 'tile' else None
    size = 0
    mark = -1
    stamp = None
    latency = -1
    while True:
        g = peer.grouped(video.next())
        code = one(g, 0)
        if code == 6 and kind == 'h264':
            media = peer.grouped(one(g, 2))
            record = one(peer.grouped(one(media, 2, b'')), 17)
            marks = H264Marks(bytes(record) if record else None)
        elif code == 7:
            sample = peer.grouped(one(g, 3))
            data = bytes(one(sample, 3, b''))
            if stamp is None:
                stamp = one(sample, 1, -1.0)
                latency = one(g, 5, -1)
            size += len(data)
            if marks is not None:
                mark = marks.decode(data)
            video.send(ack)
        elif code == 14 and not one(g, 1):
            report(size, mark, stamp if stamp is not None else -1.0, latency)
            size = 0
            stamp = None


def read_stdin():
    """ffmpeg writes each packet at once: once the pipe has been quiet for
    2 ms what came is whole packets, parsed and flushed at once (the parser
    would otherwise hold a packet until the next one starts)."""
    import select
    marks = H264Marks()
    print('ready')
    sys.stdout.flush()
    pending = b''
    while True:
        chunk = os.read(0, 1 << 20)
        pending += chunk
        if chunk and select.select([0], [], [], 0.002)[0]:
            continue
        packets = (marks.codec.parse(pending) if pending else []) + marks.codec.parse(None)
        pending = b''
        for packet in packets:
            report(packet.size, marks.pictures(marks.codec.decode(packet)))
        if not chunk:
            return


def main():
    try:
        if sys.argv[1] == 'stdin':
            read_stdin()
        else:
            watch(sys.argv[1], sys.argv[2], sys.argv[3].encode())
    except (EOFError, ConnectionResetError, OSError):
        pass


if __name__ == '__main__':
    main()
