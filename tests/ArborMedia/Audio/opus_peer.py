"""Checks Opus packets with libavcodec's own Opus decoder and Ogg muxing.

Usage: opus_peer.py PACKETS RATE CHANNELS TONE_HZ OGG_PATH

PACKETS holds records of: u32 length (little-endian), f64 time, bytes.
Decodes every packet with libavcodec's native decoder (not libopus), checks
that each gives 20 ms of sound, that the times advance by 0.02 s, and that
the decoded sound's strongest frequency is the tone's; then writes the
packets into an Ogg Opus file at OGG_PATH for opusinfo to check.
Prints "ok" and the measured peak, or what failed, and exits 1 on failure.
"""
import struct
import sys
import zlib

import av
import numpy as np


def read_packets(path):
    data = open(path, 'rb').read()
    packets = []
    at = 0
    while at < len(data):
        length, time = struct.unpack_from('<Id', data, at)
        at += 12
        packets.append((data[at:at + length], time))
        at += length
    return packets


def ogg_crc(data):
    # The Ogg CRC: polynomial 0x04c11db7, no reflection, initial value 0.
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ogg_page(payload, granule, serial, sequence, header_type):
    segments = []
    rest = len(payload)
    while rest >= 255:
        segments.append(255)
        rest -= 255
    segments.append(rest)
    header = struct.pack('<4sBBqIIIB', b'OggS', 0, header_type, granule, serial, sequence, 0, len(segments))
    page = bytearray(header + bytes(segments) + payload)
    struct.pack_into('<I', page, 22, ogg_crc(page))
    return bytes(page)


def write_ogg(path, packets, rate, channels):
    serial = 0x5445
    head = struct.pack('<8sBBHIhB', b'OpusHead', 1, channels, 312, rate, 0, 0)
    vendor = b'telvane-test'
    tags = b'OpusTags' + struct.pack('<I', len(vendor)) + vendor + struct.pack('<I', 0)
    pages = [ogg_page(head, 0, serial, 0, 2), ogg_page(tags, 0, serial, 1, 0)]
    granule = 0
    for i, (packet, _) in enumerate(packets):
        granule += 960  # granule positions count 48 kHz samples
        last = i == len(packets) - 1
        pages.append(ogg_page(packet, granule, serial, i + 2, 4 if last else 0))
    open(path, 'wb').write(b''.join(pages))


def main():
    path, rate, channels, tone, ogg_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
    packets = read_packets(path)
    context = av.CodecContext.create('opus', 'r')
    context.sample_rate = rate
    context.layout = 'stereo' if channels == 2 else 'mono'
    pcm = []
    for index, (packet, time) in enumerate(packets):
        frames = context.decode(av.Packet(packet))
        samples = sum(frame.samples for frame in frames)
        # libavcodec decodes at 48 kHz whatever the stream's rate.
        if samples != 960:
            print('packet %d decoded to %d samples' % (index, samples))
            return 1
        for frame in frames:
            array = frame.to_ndarray()
            pcm.append(array[0] if array.ndim == 2 else array)
        if index > 0 and abs(time - packets[index - 1][1] - 0.02) > 1e-9:
            print('packet %d time %.9f after %.9f' % (index, time, packets[index - 1][1]))
            return 1
    sound = np.concatenate(pcm).astype(np.float64)
    # Planar float frames: the first channel's samples follow each other.
    if sound.size > 48000:
        sound = sound[-48000:]
    spectrum = np.abs(np.fft.rfft(sound * np.hanning(sound.size)))
    peak = np.argmax(spectrum) * 48000.0 / sound.size
    if abs(peak - tone) > 48000.0 / sound.size * 2:
        print('peak at %.1f Hz, tone %.1f Hz' % (peak, tone))
        return 1
    write_ogg(ogg_path, packets, rate, channels)
    print('ok %.1f' % peak)
    return 0


sys.exit(main())
