# A viewer of the video channel written from the message tables: it
# authenticates with the access code, switches to the encrypted stream and
# to multichannel packets, opens "VIDEO" as channel 5, says hello, sends its
# client info and then prints every video message it receives, one line
# each, until the connection ends or the time limit passes.
#
# Lines:
#   server-info <version> formats <a,b> features <a,b> codes <a,b>
#   display-info main <id> bounds <x,y,w,h> displays <x,y,w,h;...> flag <n>
#   location <x> <y>
#   new-cursor <w>x<h> format <f> hotspot <x>,<y> slot <s|-> scale <s> sum <n>
#   cached-cursor <slot>
#   visibility <v>
#   lock-status <locked> <available>
#   message <code>
#
# usage: tlp_video_viewer.py PORT ACCESS_CODE CACHE_SIZE [CAPABILITY...]
import sys
import time

from telvane_peers import tlp_session_viewer as session
from telvane_peers.tlp_viewer import Connection, authenticate
from telvane_peers import tlp_channel_peer as peer

CHANNEL = 5
LIMIT_SECONDS = 60


def joined(values):
    return ','.join(str(v) for v in values)


def rect_text(body):
    g = peer.grouped(body)
    return joined(g.get(i, [(0, 0)])[0][1] for i in range(4))


def u32(v):
    return v & 0xFFFFFFFF


def describe(body):
    g = peer.grouped(body)
    code = g[0][0][1]

    def ints(field):
        return [v for _, v in g.get(field, [])]

    def one(field, default=None):
        got = g.get(field)
        return got[0][1] if got else default

    if code == 1:
        return 'server-info %d formats %s features %s codes %s' % (
            one(1), joined(ints(2)), joined(ints(3)), joined(ints(4)))
    if code == 3:
        displays = ';'.join(rect_text(peer.grouped(d)[1][0][1]) for d in ints(4))
        return 'display-info main %d bounds %s displays %s flag %d' % (
            u32(one(1, 0)), rect_text(one(2, b'')), displays, one(5, 0))
    if code == 15:
        return 'location %g %g' % (one(1), one(2))
    if code == 16:
        image = peer.grouped(one(1))
        pixels = image[3][0][1]
        return 'new-cursor %dx%d format %d hotspot %d,%d slot %s scale %g sum %d' % (
            image[0][0][1], image[1][0][1], image[2][0][1], one(2), one(3),
            '-' if one(4) is None else str(one(4)), one(5), sum(pixels))
    if code == 17:
        return 'cached-cursor %d' % one(1)
    if code == 18:
        return 'visibility %d' % one(1)
    if code == 13:
        return 'lock-status %d %d' % (one(1), one(2))
    return 'message %d' % code


class Channel(session.Channel):
    """Video messages on the video channel."""

    def __init__(self, packets):
        super().__init__(packets, CHANNEL)


def open_video(port, access_code):
    """Authenticates, opens "VIDEO" as channel 5 and prints "open <channel>
    <result>"; the channel, or None when it did not open."""
    c = Connection(port)
    c.sock.settimeout(LIMIT_SECONDS)
    code, key = authenticate(c, access_code)
    if code != 0:
        return None
    p = session.encrypted_packets(c, key)
    session.exchange_info(p)
    channel, result = session.open_channel(p, CHANNEL, b'VIDEO')
    print('open', channel, result)
    sys.stdout.flush()
    return Channel(p) if result == 0 else None


def main():
    port, access_code = int(sys.argv[1]), sys.argv[2].encode()
    cache_size = int(sys.argv[3])
    capabilities = [int(v) for v in sys.argv[4:]]
    video = open_video(port, access_code)
    if video is None:
        return
    video.send(peer.msg(0, peer.f_int(1, 1)))
    print(describe(video.next()))
    sys.stdout.flush()
    info = peer.msg(2, peer.ints(1, [1, 2]), peer.f_int(2, 0), peer.f_int(3, 0), peer.f_int(4, 1920),
                    peer.f_int(5, 1080), peer.ints(6, capabilities), peer.f_int(7, cache_size))
    video.send(info)
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            print(describe(video.next()))
            sys.stdout.flush()
    except (EOFError, ConnectionResetError, OSError):
        pass
    print('closed')
