# A viewer that watches the screen over the video channel: it says hello,
# asks for the tile codec only (client info formats [1], no cursor), starts
# the video of the main display at its full size, decodes every frame with
# the tile codec's reference decoder and acknowledges it once decoded.
#
# Lines:
#   open <channel> <result>
#   media-type <subtype> major <major>
#   frame-data fields <a,b,...> subtype <n> ack <n> codec <name> source <name>
#       quality <q> total-is-sum <0|1>        (the first frame's only)
#   frame <n> markers <begin>,<end>        after frame n's end marker; the
#       picture so far is in DIR/picture (RGB rows, then one DCT-mask byte a
#       pixel), replaced whole before the line is printed
#
# usage: tlp_video_picture_viewer.py PORT ACCESS_CODE DIR
#        tlp_video_picture_viewer.py check DIR WIDTH HEIGHT
# The check compares DIR/picture with DIR/expected (RGB rows of the screen):
# pixels outside DCT tiles must be equal, and the DCT tiles' PSNR may fall
# at most 0.5 dB under JPEG's at quality 75; it prints "same" or the reason.
import os
import sys
import time

import numpy as np

from telvane_peers.tlp_video_viewer import LIMIT_SECONDS, open_video, peer
from telvane_peers import zvs_check as zvs

FORMAT_TILE_CODEC = 1
NO_CURSOR = 4


def one(g, field, default=None):
    got = g.get(field)
    return got[0][1] if got else default


def write_picture(folder, dec):
    out, mask = zvs.render(dec)
    data = out.astype(np.uint8).tobytes() + mask.astype(np.uint8).tobytes()
    path = os.path.join(folder, 'picture')
    with open(path + '.tmp', 'wb') as f:
        f.write(data)
    os.replace(path + '.tmp', path)


def watch(port, access_code, folder):
    video = open_video(port, access_code)
    if video is None:
        return
    video.send(peer.msg(0, peer.f_int(1, 1)))
    info = peer.msg(2, peer.ints(1, [FORMAT_TILE_CODEC]), peer.f_int(2, 0), peer.f_int(3, 0), peer.f_int(4, 0),
                    peer.f_int(5, 0), peer.ints(6, [NO_CURSOR]), peer.f_int(7, 0))
    video.send(info)
    while True:
        g = peer.grouped(video.next())
        if one(g, 0) == 3:
            break
    display_id = one(g, 1, 0) & 0xFFFFFFFF
    bounds = peer.grouped(one(g, 2, b''))
    width, height = one(bounds, 2, 0), one(bounds, 3, 0)
    video.send(peer.msg(4, peer.f_u32(1, display_id), peer.f_nested(2, peer.rect([0, 0, width, height])),
                        peer.f_nested(3, peer.size([width, height]))))
    dec = zvs.Decoder(width, height)
    frames = 0
    markers = [0, 0]
    described = False
    deadline = time.monotonic() + LIMIT_SECONDS
    while time.monotonic() < deadline:
        body = video.next()
        g = peer.grouped(body)
        code = one(g, 0)
        if code == 6:
            media = peer.grouped(one(g, 2))
            print('media-type %d major %d' % (one(media, 1), one(media, 0)))
        elif code == 14:
            marker = one(g, 1)
            markers[0 if marker else 1] += 1
            if not marker:
                frames += 1
                write_picture(folder, dec)
                print('frame %d markers %d,%d' % (frames, markers[0], markers[1]))
        elif code == 7:
            sample = peer.grouped(one(g, 3))
            dec.frame(one(sample, 3))
            if not described:
                described = True
                total_is_sum = one(g, 12) == one(g, 5) + one(g, 6)
                print('frame-data fields %s subtype %d ack %d codec %s source %s quality %g total-is-sum %d' % (
                    ','.join(str(f) for f in sorted(g)), one(g, 1), one(g, 4), one(g, 8), one(g, 10),
                    one(g, 7), 1 if total_is_sum else 0))
            video.send(peer.msg(8, peer.f_double(1, 0), peer.f_double(2, 0), peer.f_double(3, 0)))
        else:
            print('message %d' % code)
        sys.stdout.flush()


def check(folder, width, height):
    data = open(os.path.join(folder, 'picture'), 'rb').read()
    pixels = width * height
    ours = np.frombuffer(data[:pixels * 3], np.uint8).reshape(height, width, 3)
    mask = np.frombuffer(data[pixels * 3:], np.uint8).reshape(height, width).astype(bool)
    src = np.frombuffer(open(os.path.join(folder, 'expected'), 'rb').read(), np.uint8).reshape(height, width, 3)
    differ = np.any(ours != src, -1) & ~mask
    if differ.any():
        y, x = np.argwhere(differ)[0]
        return 'pixel %d,%d is %s, the screen has %s' % (x, y, list(ours[y, x]), list(src[y, x]))
    if mask.any():
        got, mark = zvs.psnr(ours[mask], src[mask]), zvs.jpeg_psnr(src, mask)
        if got < mark - 0.5:
            return 'dct psnr %.2f under jpeg %.2f' % (got, mark)
    return 'same'


def main():
    if sys.argv[1] == 'check':
        print(check(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
        return
    try:
        watch(int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3])
    except (EOFError, ConnectionResetError, OSError):
        pass
    print('closed')
