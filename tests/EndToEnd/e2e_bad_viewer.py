# A viewer that misbehaves in one of several ways, so that the test can
# check that the service and the agent keep serving afterwards:
#
#   cut-hello       half a hello record, then the link drops
#   garbage-hello   random bytes instead of a hello, then the link drops
#   cut-auth        the access-code challenge arrives, then the link drops
#   bad-codes       an empty, a 5000-byte and a non-UTF-8 access code, each
#                   on a connection of its own
#   garbage-auth    random bytes on the encrypted stream after routing, read
#                   until the service ends the link
#   no-channel      opens a channel no module serves
#   cut-frame       the video starts, the link drops in the first frame
#   cut-input       half an input packet, then the link drops
#
# Lines: "result <code>" per refused access code, "key <hex>" for each
# session key agreed, "open <channel> <result>", "ended <mode>".
#
# usage: e2e_bad_viewer.py PORT ACCESS_CODE MODE
import os
import socket
import struct
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import e2e_viewer  # noqa: E402
from telvane_peers import tlp_input_viewer as input_viewer  # noqa: E402
from telvane_peers.tlp_input_viewer import Channel, open_channel, say  # noqa: E402
from telvane_peers.tlp_session_viewer import packet  # noqa: E402
from telvane_peers.tlp_viewer import authenticate, data_field  # noqa: E402
from telvane_peers import tlp_channel_peer as peer  # noqa: E402

LIMIT_SECONDS = 20


def drop(sock):
    """Ends the link at once with a reset, as a vanished viewer does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    sock.close()


def read_to_end(sock):
    """Reads until the service ends the link."""
    sock.settimeout(LIMIT_SECONDS)
    try:
        while sock.recv(65536):
            pass
    except ConnectionResetError:
        pass


def routed(port, access_code):
    c, p, key = e2e_viewer.routed(port, access_code)
    say('key', key.hex())
    return c, p


def main():
    port, access_code, mode = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
    if mode == 'cut-hello':
        c = e2e_viewer.connect(port)
        c.sock.sendall(struct.pack('<HH', 0, 15) + b'TLP001')
        drop(c.sock)
    elif mode == 'garbage-hello':
        c = e2e_viewer.connect(port)
        c.sock.sendall(os.urandom(4096))  # its first "record" may wait for more bytes
        drop(c.sock)
    elif mode == 'cut-auth':
        c = e2e_viewer.connect(port)
        c.send_record(0, b'TLP001.004.000\0')
        c.expect(1)
        c.varint = True
        c.send_record(11, data_field(bytes([101])))
        c.expect(12)
        c.send_record(13, bytes([5]))
        c.expect(14)
        drop(c.sock)
    elif mode == 'bad-codes':
        for code in (b'', b'7' * 5000, b'\xff\xfe\x80Qz'):
            c = e2e_viewer.connect(port)
            c.sock.settimeout(LIMIT_SECONDS)
            result, _ = authenticate(c, code)
            say('result', result)
            c.sock.close()
    elif mode == 'garbage-auth':
        c, _ = routed(port, access_code)
        c.sock.sendall(os.urandom(8192))
        read_to_end(c.sock)
    elif mode == 'no-channel':
        c, p = routed(port, access_code)
        say('open', *open_channel(p, 9, b'NOBODY'))
        c.sock.close()
    elif mode == 'cut-frame':
        c, p = routed(port, access_code)
        if open_channel(p, input_viewer.VIDEO, b'VIDEO')[1] != 0:
            return
        video = Channel(p, input_viewer.VIDEO)
        video.send(peer.msg(0, peer.f_int(1, 1)))
        video.next()  # server info
        video.send(peer.msg(2, peer.ints(1, [1]), peer.f_int(2, 0), peer.f_int(3, 0), peer.f_int(4, 0),
                            peer.f_int(5, 0), peer.ints(6, [4]), peer.f_int(7, 0)))
        while True:
            body = video.next()
            if peer.grouped(body)[0][0][1] == 3:
                break
        display_id = input_viewer.displays_of(body)[0][0]
        video.send(peer.msg(4, peer.f_u32(1, display_id), peer.f_nested(2, peer.rect([0, 0, 1920, 1080])),
                            peer.f_nested(3, peer.size([1920, 1080]))))
        got = 0
        c.sock.settimeout(LIMIT_SECONDS)
        while got < 20000:  # a part of the first frame
            chunk = c.sock.recv(4096)
            if not chunk:
                break
            got += len(chunk)
        drop(c.sock)
    elif mode == 'cut-input':
        c, p = routed(port, access_code)
        if open_channel(p, input_viewer.INPUT, b'INPUT')[1] != 0:
            return
        whole = packet(0, input_viewer.INPUT, peer.varint(40) + bytes(40))
        c.send_bytes(whole[:len(whole) // 2])
        drop(c.sock)
    say('ended', mode)


if __name__ == '__main__':
    try:
        main()
    except (EOFError, ConnectionResetError, BrokenPipeError, socket.timeout) as error:
        say('ended', sys.argv[3], type(error).__name__)
