# A viewer of the sound channel written from the message tables: it
# authenticates with the access code, switches to the encrypted stream and
# to multichannel packets, opens "SOUND" as channel 5, says hello with its
# version, and answers every format list with its choice. At the first
# sample it plays the tone file with paplay; it acknowledges each sample
# (nothing buffered), keeps the pieces of sound that are not silent (AAC and
# Opus decoded with PyAV, PCM as it came) and, once it holds a second of it, writes it as raw
# stereo 16-bit PCM to the output file. Then it ends, or, given a sink,
# makes that sink the default and ends after the next format list's first
# sample or an error. It ends at an error too. One line each:
#
#   open <channel> <result>
#   formats <version> codes <a,b> list <subtype/rate/channels/bits;...>
#   sample <index> <codec|-> <bytes>          (the first of each choice)
#   error <code> <text>
#   saved <frames>
#   closed
#
# The choice: "aac" (44.1 kHz stereo), "opus", "pcm:<rate>:<bits>"
# (stereo), or "missing" (a type no list offers).
#
# usage: tlp_sound_viewer.py PORT ACCESS_CODE VERSION CHOICE OUTPUT TONE [SINK]
import subprocess
import sys
import time

import av
import numpy as np

from telvane_peers import tlp_session_viewer as session
from telvane_peers.tlp_viewer import Connection, authenticate
from telvane_peers import tlp_channel_peer as peer

CHANNEL = 5
LIMIT_SECONDS = 60
AAC = 1103
OPUS = 1106
PCM = 1000
RATE, CHANNELS, BITS = 18, 19, 20
SAVE_FRAMES = 48000
LOUD = 100  # a piece any of whose values exceeds this is not silence


class Channel(session.Channel):
    """Sound messages on the sound channel."""

    def __init__(self, packets):
        super().__init__(packets, CHANNEL)


def type_fields(body):
    g = peer.grouped(body)
    attrs = {f: v for f, vs in peer.grouped(g[2][0][1]).items() for _, v in vs} if 2 in g else {}
    return g[1][0][1] & 0xFFFFFFFF, attrs.get(RATE, 0), attrs.get(CHANNELS, 0), attrs.get(BITS, 0)


def chosen(choice, types):
    """The nested bodies of the types chosen from the offered ones."""
    if choice == 'missing':
        attrs = peer.f_int(RATE, 22050) + peer.f_int(CHANNELS, 2) + peer.f_int(BITS, 16)
        return [peer.f_int(0, 1) + peer.f_u32(1, PCM) + peer.f_nested(2, attrs)]
    if choice == 'aac':
        want = (AAC, 44100, 2, 16)
    elif choice == 'opus':
        want = (OPUS, 48000, 2, 16)
    else:
        _, rate, bits = choice.split(':')
        want = (PCM, int(rate), 2, int(bits))
    return [t for t in types if type_fields(t) == want][:1]


class Sound:
    """The sound that is not silence, as stereo 16-bit frames."""

    def __init__(self):
        self.frames = []
        self.count = 0
        self.decoder = None

    def reset(self, codec):
        self.decoder = None
        if codec == 'opus':
            self.decoder = av.CodecContext.create('opus', 'r')
            self.decoder.sample_rate = 48000
            self.decoder.layout = 'stereo'
        elif codec == 'aac':
            # Raw AAC frames: the AudioSpecificConfig of AAC LC, 44.1 kHz,
            # stereo tells the decoder what they are.
            self.decoder = av.CodecContext.create('aac', 'r')
            self.decoder.extradata = bytes([0x12, 0x10])

    def add(self, data, bits):
        if self.decoder:
            for frame in self.decoder.decode(av.Packet(data)):
                planes = frame.to_ndarray()  # float planes, one per channel
                self.keep(np.clip(planes.T * 32767, -32768, 32767).astype('<i2'))
        elif bits == 16:
            self.keep(np.frombuffer(data, dtype='<i2').reshape(-1, 2))
        elif bits == 32:
            self.keep((np.frombuffer(data, dtype='<i4').reshape(-1, 2) >> 16).astype('<i2'))

    def keep(self, frames):
        # Whole pieces, so that the tone inside them keeps its time.
        if len(frames) and np.abs(frames.astype(np.int32)).max() > LOUD:
            self.frames.append(frames)
            self.count += len(frames)


def open_sound(port, access_code, version):
    """Connects, opens the sound channel and says hello; prints "open"
    (and flushes). Answers the connection and the channel, or None."""
    c = Connection(port)
    c.sock.settimeout(LIMIT_SECONDS)
    code, key = authenticate(c, access_code)
    if code != 0:
        return None
    p = session.encrypted_packets(c, key)
    session.exchange_info(p)
    channel, result = session.open_channel(p, CHANNEL, b'SOUND')
    print('open', channel, result)
    sys.stdout.flush()
    if result != 0:
        return None
    sound_channel = Channel(p)
    sound_channel.send(peer.msg(0, peer.f_int(1, version)))
    return c, sound_channel


def close_sound(c, player):
    """Waits for the player, if any, closes the connection, prints
    "closed"."""
    if player:
        player.wait(LIMIT_SECONDS)
    c.sock.close()
    print('closed')


def main():
    port, access_code = int(sys.argv[1]), sys.argv[2].encode()
    version, choice, output, tone = int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
    sink = sys.argv[7] if len(sys.argv) > 7 else None
    opened = open_sound(port, access_code, version)
    if not opened:
        return
    c, sound_channel = opened
    sound = Sound()
    offered = []
    bits = 16
    first_sample = True
    saved = False
    switched = False
    player = None
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            g = peer.grouped(sound_channel.next())
            code = g[0][0][1]
            if code == 1:
                offered = [v for _, v in g.get(2, [])]
                described = ';'.join('%d/%d/%d/%d' % type_fields(t) for t in offered)
                print('formats %d codes %s list %s' % (
                    g[1][0][1], ','.join(str(v) for _, v in g.get(3, [])), described))
                picks = chosen(choice, offered)
                bits = type_fields(picks[0])[3] if picks else 16
                first_sample = True
                sound_channel.send(peer.msg(2, peer.f_u32(1, 0), *[peer.f_nested(2, t) for t in picks]))
            elif code == 3:
                index = g[1][0][1]
                codec = g[4][0][1] if 4 in g else '-'
                sample = peer.grouped(g[2][0][1])
                flags = sample[0][0][1] & 0xFFFFFFFF
                timestamp = sample[1][0][1] if 1 in sample else -1.0
                data = sample[3][0][1] if 3 in sample else b''
                if first_sample:
                    sound.reset(codec)
                    print('sample %d %s %d' % (index, codec, len(data)))
                    first_sample = False
                    if switched:
                        break
                    if not player:
                        player = subprocess.Popen(['paplay', tone])
                if flags & (8 | 16):
                    sound_channel.send(peer.msg(4, peer.f_double(1, timestamp), peer.f_int(2, 0)))
                sound.add(data, bits)
                if not saved and sound.count >= SAVE_FRAMES:
                    with open(output, 'wb') as f:
                        f.write(np.concatenate(sound.frames).tobytes())
                    print('saved %d' % sound.count)
                    saved = True
                    if not sink:
                        break
                    subprocess.run(['pactl', 'set-default-sink', sink], check=True)
                    switched = True
            elif code == 7:
                print('error %d %s' % (g[1][0][1], g[2][0][1] if 2 in g else ''))
                break
            else:
                print('message %d' % code)
            sys.stdout.flush()
    except (EOFError, ConnectionResetError, OSError):
        pass
    close_sound(c, player)
