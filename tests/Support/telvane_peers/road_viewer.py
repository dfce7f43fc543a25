# The benchmark's viewer: routed through the service like the end-to-end
# tests' viewer, it watches the main display with the tile codec, counts
# every frame and its bytes and acknowledges it at once, without decoding
# (the reference decoder is far slower than the road it would measure).
#
# Once the video runs it reads the connection with a reader of its own: the
# tests' viewer, written for clarity, copies its buffers again at every layer
# for each packet, which at the road's rate takes a whole core and makes the
# viewer, not the road, set the pace. This reader keeps only what it has not
# used yet, so each byte is copied a fixed number of times.
#
# Lines: "ready" once the video runs, then per frame
# "frame <CLOCK_MONOTONIC seconds at its end> <sample bytes>".
#
# usage: road_viewer.py PORT ACCESS_CODE
import sys
import time

from telvane_peers import e2e_viewer
from telvane_peers import tlp_channel_peer as peer
from telvane_peers import tlp_video_picture_viewer as picture
from telvane_peers.tlp_session_viewer import packet

CHANNEL = e2e_viewer.VIDEO_CHANNEL
# Bytes used at the front of a buffer are dropped once there are this many.
COMPACT_AT = 1 << 16


def one(g, field, default=None):
    got = g.get(field)
    return got[0][1] if got else default


def varint_at(b, pos):
    """A zig-zag varint at pos of b: (value, position after it), or
    (None, pos) when b ends inside it."""
    u = 0
    shift = 0
    end = len(b)
    while True:
        if pos >= end or shift > 63:
            return None, pos
        byte = b[pos]
        pos += 1
        u |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return (u >> 1) ^ -(u & 1), pos


class Buffer:
    """Bytes received and not yet used: a bytearray and the position of
    the first unused byte, its used front dropped now and then."""

    def __init__(self, initial=b''):
        self.b = bytearray(initial)
        self.at = 0

    def __len__(self):
        return len(self.b) - self.at

    def take(self, n):
        self.at += n
        if self.at >= COMPACT_AT and self.at * 2 >= len(self.b):
            del self.b[:self.at]
            self.at = 0


class VideoReader:
    """The video channel's message bodies, read from the connection the
    tests' viewer opened, taking over the bytes its layers still hold."""

    def __init__(self, channel):
        p = channel.p
        self.c = p.c
        self.sock = self.c.sock
        self.decryptor = self.c.decryptor
        self.chunk = bytearray(1 << 20)
        self.raw = Buffer(self.c.raw)                         # not yet decrypted
        self.plain = Buffer(self.c.plain)                     # decrypted, in encryption frames
        self.stream = Buffer(getattr(self.c, 'payload', b''))  # multichannel packets
        self.video = Buffer(p.data.get(CHANNEL, b''))        # video messages not yet read

    def send(self, body):
        self.c.send_bytes(packet(0, CHANNEL, peer.varint(len(body)) + body))

    def _fill(self):
        n = self.sock.recv_into(self.chunk)
        if not n:
            raise EOFError
        raw = self.raw
        raw.b += memoryview(self.chunk)[:n]
        whole = len(raw) // 16 * 16
        if whole:
            self.plain.b += self.decryptor.update(raw.b[raw.at:raw.at + whole])
            raw.take(whole)
        # Encryption frames: 16-bit big-endian length, payload, filler to a
        # block.
        plain, stream = self.plain, self.stream
        b = plain.b
        while len(plain) >= 2:
            n = (b[plain.at] << 8) | b[plain.at + 1]
            size = (n + 2 + 15) // 16 * 16
            if len(plain) < size:
                break
            stream.b += b[plain.at + 2:plain.at + 2 + n]
            plain.take(size)
            b = plain.b
        # Multichannel packets: kind, channel, (an extra varint), length,
        # payload; data of the video channel is kept.
        b = stream.b
        while len(stream):
            pos = stream.at + 1
            channel, pos = varint_at(b, pos)
            if channel is None:
                break
            if b[stream.at] & 0x80:
                extra, pos = varint_at(b, pos)
                if extra is None:
                    break
            length, pos = varint_at(b, pos)
            if length is None or len(b) - pos < length:
                break
            if b[stream.at] == 0 and channel == CHANNEL:
                self.video.b += b[pos:pos + length]
            stream.take(pos + length - stream.at)
            b = stream.b

    def next(self):
        video = self.video
        while True:
            length, pos = varint_at(video.b, video.at)
            if length is not None and len(video.b) - pos >= length:
                body = bytes(video.b[pos:pos + length])
                video.take(pos + length - video.at)
                return body
            self._fill()


def main():
    video = e2e_viewer.open_routed_video(sys.argv[1], sys.argv[2].encode())
    if video is None:
        return
    video.send(peer.msg(0, peer.f_int(1, 1)))
    video.send(peer.msg(2, peer.ints(1, [picture.FORMAT_TILE_CODEC]), peer.f_int(2, 0), peer.f_int(3, 0),
                        peer.f_int(4, 0), peer.f_int(5, 0), peer.ints(6, [picture.NO_CURSOR]), peer.f_int(7, 0)))
    while True:
        g = peer.grouped(video.next())
        if one(g, 0) == 3:
            break
    video = VideoReader(video)
    bounds = peer.grouped(one(g, 2, b''))
    width, height = one(bounds, 2, 0), one(bounds, 3, 0)
    video.send(peer.msg(4, peer.f_u32(1, one(g, 1, 0) & 0xFFFFFFFF), peer.f_nested(2, peer.rect([0, 0, width, height])),
                        peer.f_nested(3, peer.size([width, height]))))
    print('ready')
    sys.stdout.flush()
    ack = peer.msg(8, peer.f_double(1, 0), peer.f_double(2, 0), peer.f_double(3, 0))
    size = 0
    while True:
        g = peer.grouped(video.next())
        code = one(g, 0)
        if code == 7:
            size += len(one(peer.grouped(one(g, 3)), 3, b''))
            video.send(ack)
        elif code == 14 and not one(g, 1):
            print('frame %.6f %d' % (time.monotonic(), size))
            sys.stdout.flush()
            size = 0
