# A viewer of the whole road: it connects over TCP to the service's direct
# port, authenticates with the access code, switches encryption on, asks for
# the session list, selects the first session (the service routes it to that
# session's agent), opens "VIDEO" and watches the main display as the
# picture viewer of the video channel does (its lines and DIR/picture).
#
# PORT is a TCP port on 127.0.0.1, or "zudp:ADDRESS:PORT" for the service's
# ZUDP listener on one of the machine's interface addresses (it listens on
# no loopback address).
#
# With a rectangle X Y W H and its colour RRGGBB it also prints
# "rect-seen" once a frame both changes every tile the rectangle touches and
# shows the colour in the tiles it covers whole.
#
# usage: e2e_viewer.py PORT ACCESS_CODE DIR [X Y W H RRGGBB]
import plistlib
import sys

from telvane_peers.tlp_session_viewer import encrypted_packets, exchange_info, open_channel, read_data
from telvane_peers.tlp_viewer import Connection, authenticate, data_field
from telvane_peers import tlp_video_viewer
from telvane_peers import tlp_video_picture_viewer as picture
from telvane_peers import zudp_stream

VIDEO_CHANNEL = 5


def connect(port):
    """A connection to the service: TCP to PORT on 127.0.0.1, or ZUDP for
    "zudp:ADDRESS:PORT"."""
    port = str(port)
    if port.startswith('zudp:'):
        address, number = port[5:].rsplit(':', 1)
        return Connection(int(number), zudp_stream.ZUDPStream(int(number), address))
    return Connection(int(port))


def select_first_session(p):
    """Asks for the session list and selects its first session (the service
    routes the viewer to that session's agent); prints "session <id>". An
    empty list means there is nothing to choose: the viewer the local user
    let in is routed to the user's session already ("session none")."""
    p.send_record(42)
    listing, _ = read_data(p.expect(43), 0)
    sessions = plistlib.loads(listing)['sessions']
    if not sessions:
        print('session none')
        return
    session = sessions[0]['sessionID']
    print('session', session)
    p.send_record(44, data_field(session.encode()))
    p.expect(45)


def routed(port, access_code, method=5):
    """Authenticates (by default with the access code), switches encryption
    and multichannel on and selects the first session: answers the
    connection, its packets and the session key, or None when the
    authentication was refused."""
    c = connect(port)
    c.sock.settimeout(tlp_video_viewer.LIMIT_SECONDS)
    code, key = authenticate(c, access_code, method)
    if code != 0:
        return None
    p = encrypted_packets(c, key)
    exchange_info(p)
    select_first_session(p)
    return c, p, key


def open_routed_video(port, access_code):
    """Authenticates, selects the first session and opens "VIDEO"; prints
    "session <id>" and "open <channel> <result>"."""
    road = routed(port, access_code)
    if road is None:
        return None
    p = road[1]
    channel, result = open_channel(p, VIDEO_CHANNEL, b'VIDEO')
    print('open', channel, result)
    sys.stdout.flush()
    return tlp_video_viewer.Channel(p) if result == 0 else None


class RectangleWatch(picture.zvs.Decoder):
    """The tile decoder, noting which tiles each frame changes."""
    rect = None    # (x, y, w, h, (r, g, b)) to watch for
    seen = False

    def __init__(self, width, height):
        super().__init__(width, height)
        self.index = {id(t): i for i, t in enumerate(self.tiles)}
        self.changed = set()

    def tile(self, b, t, code, n):
        self.changed.add(self.index[id(t)])
        return super().tile(b, t, code, n)

    def frame(self, data):
        self.changed = set()
        super().frame(data)
        if self.rect and not RectangleWatch.seen:
            self.check_rect()

    def check_rect(self):
        x, y, w, h, colour = self.rect
        touched = {r * self.cols + c for r in range(y // 8, (y + h - 1) // 8 + 1)
                   for c in range(x // 8, (x + w - 1) // 8 + 1)}
        if not touched <= self.changed:
            return
        out, _ = picture.zvs.render(self)
        x0, y0 = (x + 7) // 8 * 8, (y + 7) // 8 * 8
        x1, y1 = (x + w) // 8 * 8, (y + h) // 8 * 8
        inner = out[y0:y1, x0:x1]
        if (inner == colour).all():
            RectangleWatch.seen = True
            print('rect-seen')
            sys.stdout.flush()


def main():
    picture.open_video = open_routed_video
    # The test ends the viewer; under load a minute of watching is not enough.
    picture.LIMIT_SECONDS = 300
    if len(sys.argv) > 8:
        colour = int(sys.argv[8], 16)
        RectangleWatch.rect = tuple(int(v) for v in sys.argv[4:8]) + (
            (colour >> 16, (colour >> 8) & 255, colour & 255),)
        picture.zvs.Decoder = RectangleWatch
    try:
        picture.watch(sys.argv[1], sys.argv[2].encode(), sys.argv[3])
    except (EOFError, ConnectionResetError, OSError):
        pass
    print('closed')
