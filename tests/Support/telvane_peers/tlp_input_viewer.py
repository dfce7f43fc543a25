# A viewer that controls the screen, written from the message tables: it
# authenticates with the access code, switches to the encrypted stream and
# to multichannel packets, opens "VIDEO" as channel 5 (hello and client info,
# so that the displays are described) and "INPUT" as channel 6, asks for the
# input capabilities and then sends the input of a scenario. It ends each
# scenario with another capabilities request: its answer comes after every
# earlier message was handled. Prints one line per step or message received.
#
# Lines:
#   displays <id>@<x>,<y>;...          the displays of the display info
#   open-input <channel> <result>
#   caps <flag> shortcuts <a,b> codes <a,b>
#   error <code> <text>
#   done                               the scenario's last answer arrived
#   closed
#
# Scenarios:
#   control   a mouse event before any set-display (dropped), then set-display
#             naming the display at (1920, 0) and on it: a move to (10, 20),
#             left, middle and right clicks, a wheel step of 12 without the
#             precise field and one of 120 with it, the key a, the key b
#             with its characters field, and the text TEXT
#   observe   one message of each injecting kind (2, 3, 4, 5, 9, 12, 13)
#   type      the text whose UTF-8 bytes HEX gives, COUNT times, one text
#             message each
#   hold      on the display at (1920, 0): the left button pressed at
#             (10, 20), the keys b and Shift_L pressed, none released; after
#             "done" the viewer leaves: LEAVE "bye" says bye on channel zero,
#             "drop" closes its socket without a word
#
# usage: tlp_input_viewer.py PORT ACCESS_CODE control [TEXT]
#        tlp_input_viewer.py PORT ACCESS_CODE observe
#        tlp_input_viewer.py PORT ACCESS_CODE type HEX COUNT
#        tlp_input_viewer.py PORT ACCESS_CODE hold LEAVE
import sys
import time

from telvane_peers.tlp_session_viewer import Channel, encrypted_packets, exchange_info, open_channel  # noqa: F401
from telvane_peers.tlp_viewer import Connection, authenticate
from telvane_peers import tlp_channel_peer as peer

VIDEO = 5
INPUT = 6
LIMIT_SECONDS = 60


def say(*words):
    print(*words)
    sys.stdout.flush()


def displays_of(body):
    """(id, x, y) of each display of a display info message."""
    out = []
    for _, d in peer.grouped(body).get(4, []):
        g = peer.grouped(d)
        r = peer.grouped(g[2][0][1])
        out.append((g[0][0][1] & 0xFFFFFFFF, r.get(0, [(0, 0)])[0][1], r.get(1, [(0, 0)])[0][1]))
    return out


def describe_input(body):
    g = peer.grouped(body)
    code = g[0][0][1]
    if code == 1:
        names = [v for _, v in g.get(2, [])]
        codes = [str(v) for _, v in g.get(3, [])]
        return 'caps %d shortcuts %s codes %s' % (g[1][0][1], ','.join(names), ','.join(codes))
    if code == 8:
        result = g[1][0][1] & 0xFFFFFFFF
        if result >= 0x80000000:
            result -= 0x100000000
        return 'error %d %s' % (result, g.get(2, [(0, '')])[0][1])
    return 'message %d' % code


def mouse(x, y, buttons=0):
    return peer.msg(2, peer.f_double(1, 0.0), peer.f_float(2, x), peer.f_float(3, y), peer.f_u32(4, buttons),
                    peer.f_int(5, 0), peer.f_float(6, 0.0), peer.f_float(7, 0.0))


def wheel(x, y, dx, dy, precise=None):
    fields = [peer.f_double(1, 0.0), peer.f_float(2, dx), peer.f_float(3, dy), peer.f_float(4, x),
              peer.f_float(5, y)]
    if precise is not None:
        fields.append(peer.f_int(6, precise))
    return peer.msg(5, *fields)


def key(keysym, down, characters=None):
    fields = [peer.f_double(1, 0.0), peer.f_int(2, keysym)]
    if characters is not None:
        fields.append(peer.f_text(3, characters))
    fields.append(peer.f_int(4, 1 if down else 0))
    return peer.msg(3, *fields)


def text(value):
    return peer.msg(4, peer.f_double(1, 0.0), peer.f_text(2, value))


def set_display(display_id):
    return peer.msg(7, peer.f_u32(1, display_id))


def scenario_control(displays, extra):
    right = [d for d in displays if d[1] == 1920 and d[2] == 0]
    target = right[0][0] if right else 0
    out = [mouse(10, 20), set_display(target), mouse(10, 20)]
    for button in (1, 2, 4):
        out += [mouse(10, 20, button), mouse(10, 20, 0)]
    out += [wheel(10, 20, 0, 12), wheel(10, 20, 0, 120, precise=1)]
    out += [key(ord('a'), True), key(ord('a'), False), key(ord('b'), True, 'b'), key(ord('b'), False, 'b')]
    out.append(text(extra[0] if extra else 'hi'))
    return out


def scenario_type(displays, extra):
    return [text(bytes.fromhex(extra[0]).decode('utf-8'))] * int(extra[1])


def scenario_hold(displays, extra):
    right = [d for d in displays if d[1] == 1920 and d[2] == 0]
    return [set_display(right[0][0] if right else 0), mouse(10, 20), mouse(10, 20, 1),
            key(ord('b'), True), key(0xFFE1, True)]


def scenario_observe(displays, extra):
    return [mouse(1, 1), key(ord('a'), True), text('x'), wheel(1, 1, 0, 12),
            peer.msg(9, peer.f_text(1, 'lock')),
            peer.msg(12, peer.f_float(1, 1.0), peer.f_float(2, 1.0), peer.f_double(3, 0.0), peer.f_int(4, 0),
                     peer.f_int(5, 0x4), peer.f_int(6, 1), peer.f_int(7, 1), peer.f_int(8, 0),
                     peer.f_double(11, 0.5)),
            peer.msg(13, peer.f_int(1, 1), peer.f_double(2, 0.0), peer.f_int(3, 0), peer.f_int(4, 0x80),
                     peer.f_int(5, 1), peer.f_float(6, 1.0), peer.f_float(7, 1.0))]


def main():
    port, access_code, scenario = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3]
    extra = sys.argv[4:]
    c = Connection(port)
    c.sock.settimeout(LIMIT_SECONDS)
    code, key_bytes = authenticate(c, access_code)
    if code != 0:
        return
    p = encrypted_packets(c, key_bytes)
    exchange_info(p)

    if open_channel(p, VIDEO, b'VIDEO')[1] != 0:
        return
    video = Channel(p, VIDEO)
    video.send(peer.msg(0, peer.f_int(1, 1)))
    video.next()  # server info
    video.send(peer.msg(2, peer.ints(1, [1, 2]), peer.f_int(2, 0), peer.f_int(3, 0), peer.f_int(4, 1920),
                        peer.f_int(5, 1080), peer.f_int(7, 0)))
    displays = []
    while True:
        body = video.next()
        if peer.grouped(body)[0][0][1] == 3:
            displays = displays_of(body)
            break
    say('displays', ';'.join('%d@%d,%d' % d for d in displays))

    channel, result = open_channel(p, INPUT, b'INPUT')
    say('open-input', channel, result)
    if result != 0:
        return
    inputs = Channel(p, INPUT)
    inputs.send(peer.msg(0))
    say(describe_input(inputs.next()))

    steps = {'control': scenario_control, 'observe': scenario_observe, 'type': scenario_type,
             'hold': scenario_hold}[scenario]
    for body in steps(displays, extra):
        inputs.send(body)
    inputs.send(peer.msg(0))
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            line = describe_input(inputs.next())
            if line.startswith('caps'):
                say('done')
                break
            say(line)
        if scenario == 'hold' and extra[0] == 'drop':
            c.sock.close()
            say('closed')
            return
        if scenario == 'hold' and extra[0] == 'bye':
            p.send_record(53, peer.varint(0))
        while time.monotonic() < deadline:
            inputs.next()
    except (EOFError, ConnectionResetError, OSError):
        pass
    say('closed')
