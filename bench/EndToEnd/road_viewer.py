# The benchmark's viewer: routed through the service like the end-to-end
# tests' viewer, it watches the main display with the tile codec, counts
# every frame and its bytes and acknowledges it at once, without decoding
# (the reference decoder is far slower than the road it would measure).
#
# Lines: "ready" once the video runs, then per frame
# "frame <CLOCK_MONOTONIC seconds at its end> <sample bytes>".
#
# usage: road_viewer.py PORT ACCESS_CODE
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'EndToEnd'))
import e2e_viewer  # noqa: E402
import tlp_channel_peer as peer  # noqa: E402
import tlp_video_picture_viewer as picture  # noqa: E402


def one(g, field, default=None):
    got = g.get(field)
    return got[0][1] if got else default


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
    bounds = peer.grouped(one(g, 2, b''))
    width, height = one(bounds, 2, 0), one(bounds, 3, 0)
    video.send(peer.msg(4, peer.f_u32(1, one(g, 1, 0) & 0xFFFFFFFF), peer.f_nested(2, peer.rect([0, 0, width, height])),
                        peer.f_nested(3, peer.size([width, height]))))
    print('ready')
    sys.stdout.flush()
    size = 0
    while True:
        g = peer.grouped(video.next())
        code = one(g, 0)
        if code == 7:
            size += len(one(peer.grouped(one(g, 3)), 3, b''))
            video.send(peer.msg(8, peer.f_double(1, 0), peer.f_double(2, 0), peer.f_double(3, 0)))
        elif code == 14 and not one(g, 1):
            print('frame %.6f %d' % (time.monotonic(), size))
            sys.stdout.flush()
            size = 0


if __name__ == '__main__':
    try:
        main()
    except (EOFError, ConnectionResetError, OSError):
        pass
