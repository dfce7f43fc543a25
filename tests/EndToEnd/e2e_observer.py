# A view-only viewer of the whole road: instead of giving the access code it
# asks the local user to let it watch (method 2), so its authentication
# result comes once the user answered the prompt. Routed to the first
# session, it opens "VIDEO" with the tile codec and receives frames,
# acknowledging each as a viewer does; then it opens "INPUT", waits for a
# line on its standard input, moves the pointer to X Y, types TEXT and asks
# for the input capabilities, whose answer comes after both were handled.
#
# Lines: "methods ...", "result <code> token <n>", "session <id>",
# "open <channel> <result>", "frames <n>", "open-input <channel> <result>",
# "error <code> <text>" for each refusal the input channel sends, "done",
# "closed".
#
# PORT as for e2e_viewer.py.
#
# usage: e2e_observer.py PORT X Y TEXT
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import e2e_viewer  # noqa: E402
from telvane_peers import tlp_input_viewer as input_viewer  # noqa: E402
from telvane_peers.tlp_input_viewer import Channel, describe_input, displays_of, open_channel, say  # noqa: E402
from telvane_peers import tlp_channel_peer as peer  # noqa: E402
from telvane_peers import tlp_video_picture_viewer as picture  # noqa: E402

ASK_TO_OBSERVE = 2
FRAMES = 2


def one(g, field, default=None):
    got = g.get(field)
    return got[0][1] if got else default


def watch(p):
    """Opens the video, answers the display of the first display, or None."""
    channel, result = open_channel(p, input_viewer.VIDEO, b'VIDEO')
    say('open', channel, result)
    if result != 0:
        return None
    video = Channel(p, input_viewer.VIDEO)
    video.send(peer.msg(0, peer.f_int(1, 1)))
    video.next()  # server info
    video.send(peer.msg(2, peer.ints(1, [picture.FORMAT_TILE_CODEC]), peer.f_int(2, 0), peer.f_int(3, 0),
                        peer.f_int(4, 0), peer.f_int(5, 0), peer.ints(6, [picture.NO_CURSOR]), peer.f_int(7, 0)))
    while True:
        body = video.next()
        g = peer.grouped(body)
        if one(g, 0) == 3:
            break
    display = displays_of(body)[0][0]
    bounds = peer.grouped(one(g, 2, b''))
    width, height = one(bounds, 2, 0), one(bounds, 3, 0)
    video.send(peer.msg(4, peer.f_u32(1, one(g, 1, 0) & 0xFFFFFFFF), peer.f_nested(2, peer.rect([0, 0, width, height])),
                        peer.f_nested(3, peer.size([width, height]))))
    frames = 0
    while frames < FRAMES:
        g = peer.grouped(video.next())
        code = one(g, 0)
        if code == 7:
            video.send(peer.msg(8, peer.f_double(1, 0), peer.f_double(2, 0), peer.f_double(3, 0)))
        elif code == 14 and not one(g, 1):
            frames += 1
    say('frames', frames)
    return display


def main():
    port, x, y, text = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    road = e2e_viewer.routed(port, b'', ASK_TO_OBSERVE)
    if road is None:
        return
    p = road[1]
    display = watch(p)
    if display is None:
        return
    channel, result = open_channel(p, input_viewer.INPUT, b'INPUT')
    say('open-input', channel, result)
    if result != 0:
        return
    sys.stdin.readline()
    inputs = Channel(p, input_viewer.INPUT)
    inputs.send(input_viewer.set_display(display))
    inputs.send(input_viewer.mouse(x, y))
    inputs.send(input_viewer.text(text))
    inputs.send(peer.msg(0))
    while True:
        line = describe_input(inputs.next())
        if line.startswith('caps'):
            say('done')
            break
        say(line)


if __name__ == '__main__':
    try:
        main()
    except (EOFError, ConnectionResetError, OSError):
        pass
    say('closed')
