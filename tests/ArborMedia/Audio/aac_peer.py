"""Decodes raw AAC frames with libavcodec's AAC decoder.

Usage: aac_peer.py CONFIG PACKETS PCM_OUT

CONFIG is the AudioSpecificConfig, PACKETS holds records of u32 length
(little-endian) and one raw AAC frame. Each frame must decode to 1024
samples per channel; the decoded sound goes to PCM_OUT as interleaved
16-bit stereo (mono is doubled). Prints "frames N rate R channels C", or
what failed, and exits 1 on failure.
"""
import struct
import sys

import av
import numpy as np


def main():
    config_path, packets_path, out_path = sys.argv[1:4]
    codec = av.CodecContext.create('aac', 'r')
    codec.extradata = open(config_path, 'rb').read()
    data = open(packets_path, 'rb').read()
    frames = []
    at = 0
    while at < len(data):
        (length,) = struct.unpack_from('<I', data, at)
        packet = av.Packet(data[at + 4:at + 4 + length])
        at += 4 + length
        for frame in codec.decode(packet):
            if frame.samples != 1024:
                sys.exit('a frame of %d samples' % frame.samples)
            frames.append(frame)
    for frame in codec.decode(None):
        frames.append(frame)
    if not frames:
        sys.exit('nothing decoded')
    planes = [f.to_ndarray() for f in frames]  # float planar: channels x samples
    sound = np.concatenate(planes, axis=1)
    if sound.shape[0] == 1:
        sound = np.vstack([sound, sound])
    pcm = (np.clip(sound.T, -1, 1) * 32767).astype('<i2')
    pcm.tofile(out_path)
    print('frames %d rate %d channels %d' % (len(frames), frames[0].sample_rate, len(frames[0].layout.channels)))


main()
