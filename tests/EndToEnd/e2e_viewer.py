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
# usage: e2e_viewer.py PORT ACCESS_CODE DIR
import os
import plistlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'Engine', 'TLP', 'Server'))
sys.path.insert(0, os.path.join(HERE, '..', 'Engine', 'TLP', 'Protocol'))
sys.path.insert(0, os.path.join(HERE, '..', 'Engine', 'TLP', 'Video'))
from tlp_session_viewer import Packets, read_data  # noqa: E402
from tlp_viewer import Connection, authenticate, data_field  # noqa: E402
import tlp_channel_peer as peer  # noqa: E402
import tlp_video_viewer  # noqa: E402
import tlp_video_picture_viewer as picture  # noqa: E402
import zudp_stream  # noqa: E402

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
    routes the viewer to that session's agent); prints "session <id>"."""
    p.send_record(42)
    listing, _ = read_data(p.expect(43), 0)
    sessions = plistlib.loads(listing)['sessions']
    session = sessions[0]['sessionID']
    print('session', session)
    p.send_record(44, data_field(session.encode()))
    p.expect(45)


def open_routed_video(port, access_code):
    """Authenticates, selects the first session and opens "VIDEO"; prints
    "session <id>" and "open <channel> <result>"."""
    c = connect(port)
    c.sock.settimeout(tlp_video_viewer.LIMIT_SECONDS)
    code, key = authenticate(c, access_code)
    if code != 0:
        return None
    c.send_record(6, bytes([1]))
    c.expect(7)
    c.start_encryption(key)
    c.send_record(10)
    p = Packets(c)
    p.send_record(40, data_field(b'linux') + data_field(b'6.1'))
    p.expect(41)
    select_first_session(p)
    p.send_record(50, peer.varint(VIDEO_CHANNEL) + data_field(b'VIDEO'))
    status = p.expect(51)
    channel, pos = peer.read_varint(status, 0)
    result, _ = peer.read_varint(status, pos)
    print('open', channel, result)
    sys.stdout.flush()
    return tlp_video_viewer.Channel(p) if result == 0 else None


def main():
    picture.open_video = open_routed_video
    try:
        picture.watch(sys.argv[1], sys.argv[2].encode(), sys.argv[3])
    except (EOFError, ConnectionResetError, OSError):
        pass
    print('closed')


if __name__ == '__main__':
    main()
