# A viewer that exchanges the clipboard through the whole road: routed to the
# first session as e2e_viewer.py is, it opens "CLIPBOARD", says its (manual)
# capabilities, prints "ready", then runs the commands it reads on its
# standard input, one a line:
#
#   get TYPE FILE               asks for the type; writes its data to FILE and
#                               prints "got TYPE <length>" ("got TYPE none"
#                               when the answer does not hold the type)
#   put TYPE FILE [TYPE FILE]   sets the host's clipboard to the files' data;
#                               prints "put <status> #<n>" for the n-th put
#
# Lines: "open-clipboard <channel> <result>", "ready", the answers above,
# "closed".
#
# usage: e2e_clipboard_viewer.py PORT ACCESS_CODE
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import e2e_viewer  # noqa: E402
from telvane_peers.tlp_input_viewer import open_channel, say  # noqa: E402
from telvane_peers import tlp_clipboard_viewer as clip  # noqa: E402
from telvane_peers import tlp_channel_peer as peer  # noqa: E402

CLIPBOARD_CHANNEL = 7


def text_of(value):
    return value.decode() if isinstance(value, bytes) else value


def main():
    port, access_code = sys.argv[1], sys.argv[2].encode()
    road = e2e_viewer.routed(port, access_code)
    if road is None:
        return
    p = road[1]
    channel, result = open_channel(p, CLIPBOARD_CHANNEL, b'CLIPBOARD')
    say('open-clipboard', channel, result)
    if result != 0:
        return
    v = clip.Viewer.__new__(clip.Viewer)
    v.p, v.channel = p, channel
    v.send(peer.msg(clip.CLIENT_CAPS, peer.caps([])))
    code, _ = v.receive()
    assert code == clip.SERVER_CAPS
    say('ready')
    transaction = 1
    puts = 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        transaction += 1
        if words[0] == 'get':
            wanted, path = words[1], words[2]
            v.send(clip.clipboard_message(clip.DATA_REQUEST, transaction, [(wanted, b'')]))
            code, fields = v.receive()
            entries = {text_of(t): d for t, d in clip.clipboard_of(fields)} if code == clip.DATA else {}
            if wanted not in entries:
                say('got', wanted, 'none')
                continue
            with open(path, 'wb') as f:
                f.write(entries[wanted])
            say('got', wanted, len(entries[wanted]))
        elif words[0] == 'put':
            entries = []
            for kind, path in zip(words[1::2], words[2::2]):
                with open(path, 'rb') as f:
                    entries.append((kind, f.read()))
            v.send(clip.clipboard_message(clip.DATA, transaction, entries))
            code, fields = v.receive()
            puts += 1
            say('put', fields[2][0][1] if code == clip.STATUS else 'code %d' % code, '#%d' % puts)


if __name__ == '__main__':
    try:
        main()
    except (EOFError, ConnectionResetError, OSError):
        pass
    say('closed')
