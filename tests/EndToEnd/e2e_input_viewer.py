# A viewer that moves the mouse through the whole road: routed to the first
# session as e2e_viewer.py is, it opens "VIDEO" (so that the displays are
# described) and "INPUT", names the first display and moves the pointer to
# X Y of it, types TEXT when given, then asks for the input capabilities, whose answer comes after
# the move was handled.
#
# Lines: "displays ...", "open-input <channel> <result>", "caps ...", "done",
# "closed".
#
# PORT as for e2e_viewer.py.
#
# usage: e2e_input_viewer.py PORT ACCESS_CODE X Y [TEXT]
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import e2e_viewer  # noqa: E402
from telvane_peers import tlp_input_viewer as input_viewer  # noqa: E402
from telvane_peers.tlp_input_viewer import Channel, describe_input, displays_of, open_channel, say  # noqa: E402
from telvane_peers import tlp_channel_peer as peer  # noqa: E402


def main():
    port, access_code = sys.argv[1], sys.argv[2].encode()
    x, y = float(sys.argv[3]), float(sys.argv[4])
    typed = sys.argv[5] if len(sys.argv) > 5 else None
    road = e2e_viewer.routed(port, access_code)
    if road is None:
        return
    p = road[1]
    if open_channel(p, input_viewer.VIDEO, b'VIDEO')[1] != 0:
        return
    video = Channel(p, input_viewer.VIDEO)
    video.send(peer.msg(0, peer.f_int(1, 1)))
    video.next()  # server info
    video.send(peer.msg(2, peer.ints(1, [1, 2]), peer.f_int(2, 0), peer.f_int(3, 0), peer.f_int(4, 1920),
                        peer.f_int(5, 1080), peer.f_int(7, 0)))
    while True:
        body = video.next()
        if peer.grouped(body)[0][0][1] == 3:
            displays = displays_of(body)
            break
    say('displays', ';'.join('%d@%d,%d' % d for d in displays))
    channel, result = open_channel(p, input_viewer.INPUT, b'INPUT')
    say('open-input', channel, result)
    if result != 0:
        return
    inputs = Channel(p, input_viewer.INPUT)
    inputs.send(peer.msg(0))
    say(describe_input(inputs.next()))
    inputs.send(input_viewer.set_display(displays[0][0]))
    inputs.send(input_viewer.mouse(x, y))
    if typed:
        inputs.send(input_viewer.text(typed))
    inputs.send(peer.msg(0))
    while True:
        if describe_input(inputs.next()).startswith('caps'):
            say('done')
            break


if __name__ == '__main__':
    try:
        main()
    except (EOFError, ConnectionResetError, OSError):
        pass
    say('closed')
