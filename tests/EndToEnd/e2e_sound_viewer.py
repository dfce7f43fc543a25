# The sound channel's viewer (tests/Engine/TLP/Sound/tlp_sound_viewer.py) on
# the whole road: it connects to the service's direct port, authenticates
# with the access code, selects the first session (the service routes it to
# that session's agent) and opens "SOUND" there. Its lines and arguments are
# the sound viewer's, after "session <id>".
#
# usage: e2e_sound_viewer.py PORT ACCESS_CODE VERSION CHOICE OUTPUT TONE
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import e2e_viewer  # noqa: E402
from telvane_peers import tlp_sound_viewer as sound  # noqa: E402


def open_routed_sound(port, access_code, version):
    """Authenticates, selects the first session, opens "SOUND" and says
    hello; prints "open" (and flushes). Answers the connection and the
    channel, or None."""
    road = e2e_viewer.routed(port, access_code)
    if road is None:
        return None
    c, p, _ = road
    c.sock.settimeout(sound.LIMIT_SECONDS)
    channel, result = sound.session.open_channel(p, sound.CHANNEL, b'SOUND')
    print('open', channel, result)
    sys.stdout.flush()
    if result != 0:
        return None
    sound_channel = sound.Channel(p)
    sound_channel.send(sound.peer.msg(0, sound.peer.f_int(1, version)))
    return c, sound_channel


if __name__ == '__main__':
    sound.open_sound = open_routed_sound
    sound.main()
