# A viewer of the sound channel that times tone onsets: it opens "SOUND"
# like the tests' viewer, chooses 48 kHz stereo 16-bit PCM (so that sound
# can be told from silence), and acknowledges each sample. Each round waits
# for a silent sample, starts paplay with the tone and prints the time from
# that start to the arrival of the first sample message that holds sound.
# One line each:
#
#   open <channel> <result>
#   onset <milliseconds>
#   error <code> <text>
#   closed
#
# usage: tlp_sound_onset_viewer.py PORT ACCESS_CODE TONE ROUNDS
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import tlp_sound_viewer as viewer  # noqa: E402
from telvane_peers.tlp_sound_viewer import peer  # noqa: E402

LIMIT_SECONDS = 120


def holds_sound(data):
    values = np.frombuffer(data, dtype='<i2')
    return len(values) > 0 and np.abs(values.astype(np.int32)).max() > viewer.LOUD


def main():
    port, access_code, tone, rounds = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3], int(sys.argv[4])
    opened = viewer.open_sound(port, access_code, 2)
    if not opened:
        return
    c, sound_channel = opened
    player = None
    start = None  # when the playing round's paplay was started; None once heard
    done = 0
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while done < rounds and time.monotonic() < deadline:
            g = peer.grouped(sound_channel.next())
            arrival = time.monotonic()
            code = g[0][0][1]
            if code == 1:
                picks = viewer.chosen('pcm:48000:16', [v for _, v in g.get(2, [])])
                sound_channel.send(peer.msg(2, peer.f_u32(1, 0), *[peer.f_nested(2, t) for t in picks]))
            elif code == 3:
                sample = peer.grouped(g[2][0][1])
                flags = sample[0][0][1] & 0xFFFFFFFF
                timestamp = sample[1][0][1] if 1 in sample else -1.0
                data = sample[3][0][1] if 3 in sample else b''
                if flags & (8 | 16):
                    sound_channel.send(peer.msg(4, peer.f_double(1, timestamp), peer.f_int(2, 0)))
                heard = holds_sound(data)
                if player is None:
                    if not heard:
                        start = time.monotonic()
                        player = subprocess.Popen(['paplay', tone])
                elif start is not None:
                    if heard:
                        print('onset %.3f' % ((arrival - start) * 1000))
                        sys.stdout.flush()
                        start = None
                elif player.poll() is not None:
                    player = None
                    done += 1
            elif code == 7:
                print('error %d %s' % (g[1][0][1], g[2][0][1] if 2 in g else ''))
                break
    except (EOFError, ConnectionResetError, OSError):
        pass
    viewer.close_sound(c, player)


if __name__ == '__main__':
    main()
