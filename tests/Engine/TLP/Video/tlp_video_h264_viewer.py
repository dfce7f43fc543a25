# A viewer that asks for smooth H.264 video: it says hello, lists only H.264
# (client info formats [2], no cursor), starts the main display's video in
# mode 0 at its full size, and decodes the frames with libavcodec's H.264
# decoder, set up from the media type's decoder configuration record
# (key 17) as extradata. Every frame is acknowledged once decoded.
#
# Lines:
#   open <channel> <result>
#   media-type <subtype> major <major> record <0|1>
#   frame-data subtype <n> codec <name>          (the first frame's only)
#   frames <n> decoded <d> luma <mean> spread <max - min>
#       after n frames, for the last decoded picture's luma plane
#
# usage: tlp_video_h264_viewer.py PORT ACCESS_CODE FRAMES
import sys
import time
from pathlib import Path

import av

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers.tlp_video_viewer import LIMIT_SECONDS, open_video, peer  # noqa: E402

FORMAT_H264 = 2
NO_CURSOR = 4


def one(g, field, default=None):
    got = g.get(field)
    return got[0][1] if got else default


def watch(port, access_code, wanted):
    video = open_video(port, access_code)
    if video is None:
        return
    video.send(peer.msg(0, peer.f_int(1, 1)))
    info = peer.msg(2, peer.ints(1, [FORMAT_H264]), peer.f_int(2, 0), peer.f_int(3, 0), peer.f_int(4, 1920),
                    peer.f_int(5, 1080), peer.ints(6, [NO_CURSOR]), peer.f_int(7, 0))
    video.send(info)
    while True:
        g = peer.grouped(video.next())
        if one(g, 0) == 3:
            break
    display_id = one(g, 1, 0) & 0xFFFFFFFF
    bounds = peer.grouped(one(g, 2, b''))
    width, height = one(bounds, 2, 0), one(bounds, 3, 0)
    video.send(peer.msg(4, peer.f_u32(1, display_id), peer.f_nested(2, peer.rect([0, 0, width, height])),
                        peer.f_nested(3, peer.size([width, height])), peer.f_int(4, 0), peer.ints(5, [FORMAT_H264]),
                        peer.f_int(6, 0), peer.f_int(7, 0), peer.f_int(8, width), peer.f_int(9, height),
                        peer.f_int(10, 0), peer.f_int(11, 0), peer.f_int(12, 0), peer.f_int(13, 0),
                        peer.f_int(14, width * height // 256), peer.f_int(15, 0)))
    codec = None
    frames = decoded = 0
    last = None
    described = False
    deadline = time.monotonic() + LIMIT_SECONDS
    while time.monotonic() < deadline:
        g = peer.grouped(video.next())
        code = one(g, 0)
        if code == 6:
            media = peer.grouped(one(g, 2))
            attributes = peer.grouped(one(media, 2, b''))
            record = one(attributes, 17)
            print('media-type %d major %d record %d' % (one(media, 1), one(media, 0), 1 if record else 0))
            codec = av.CodecContext.create('h264', 'r')
            if record:
                codec.extradata = bytes(record)
        elif code == 7:
            if not described:
                described = True
                print('frame-data subtype %d codec %s' % (one(g, 1), one(g, 8)))
            sample = peer.grouped(one(g, 3))
            pictures = codec.decode(av.Packet(bytes(one(sample, 3, b'')))) if codec else []
            frames += 1
            decoded += len(pictures)
            if pictures:
                last = pictures[-1].to_ndarray(format='gray')
            video.send(peer.msg(8, peer.f_double(1, 0), peer.f_double(2, 0), peer.f_double(3, 0)))
            if frames == wanted:
                mean = float(last.mean()) if last is not None else -1
                spread = int(last.max()) - int(last.min()) if last is not None else -1
                print('frames %d decoded %d luma %.1f spread %d' % (frames, decoded, mean, spread))
        sys.stdout.flush()


def main():
    try:
        watch(int(sys.argv[1]), sys.argv[2].encode(), int(sys.argv[3]))
    except (EOFError, ConnectionResetError, OSError):
        pass
    print('closed')


if __name__ == '__main__':
    main()
