"""Decodes length-prefixed H.264 samples with libavcodec and measures them.

Usage: openh264_peer.py AVCC SAMPLES SOURCE WIDTH HEIGHT

AVCC is the output type's decoder configuration record, SAMPLES holds records
of u32 length (little-endian) and the sample's bytes, SOURCE the NV12 frames
that were encoded. The record is given to libavcodec's H.264 decoder as its
extradata and every sample as one packet. Prints, one per line:
  frames N          frames decoded (each sample must give exactly one)
  idr I,J,...       indices of samples that hold an IDR slice
  sets S            1 when every IDR sample carries the record's SPS and PPS
  psnr P            PSNR in dB of all planes against the source frames
Exits 1 with a message when the record or a sample is malformed.
"""
import struct
import sys

import av
import numpy as np


def units(sample):
    at = 0
    while at < len(sample):
        if at + 4 > len(sample):
            sys.exit('length prefix runs past the sample')
        (length,) = struct.unpack_from('>I', sample, at)
        at += 4
        if at + length > len(sample):
            sys.exit('unit runs past the sample')
        yield sample[at:at + length]
        at += length


def parameter_sets(record):
    if record[0] != 1 or record[4] & 3 != 3:
        sys.exit('not a version 1 record with 4-byte lengths')
    at = 5
    sets = []
    for _ in range(2):  # the SPS list, then the PPS list
        count = record[at] & 0x1f
        at += 1
        for _ in range(count):
            (length,) = struct.unpack_from('>H', record, at)
            sets.append(bytes(record[at + 2:at + 2 + length]))
            at += 2 + length
    return sets


def main():
    avcc_path, samples_path, source_path, width, height = sys.argv[1:6]
    width, height = int(width), int(height)
    record = open(avcc_path, 'rb').read()
    data = open(samples_path, 'rb').read()
    samples = []
    at = 0
    while at < len(data):
        (length,) = struct.unpack_from('<I', data, at)
        samples.append(data[at + 4:at + 4 + length])
        at += 4 + length

    sets = parameter_sets(record)
    codec = av.CodecContext.create('h264', 'r')
    codec.extradata = record
    source = np.fromfile(source_path, dtype=np.uint8)
    frame_bytes = width * height * 3 // 2
    idr = []
    sets_match = 1
    squared = 0.0
    count = 0
    pending = []
    for index, sample in enumerate(samples):
        nals = list(units(sample))
        if any(n[0] & 0x1f == 5 for n in nals):
            idr.append(index)
            carried = [bytes(n) for n in nals if n[0] & 0x1f in (7, 8)]
            if carried != sets:
                sets_match = 0
        pending.extend(codec.decode(av.Packet(sample)))
    pending.extend(codec.decode(None))  # frames the decoder still holds
    for frame in pending:
        picture = frame.to_ndarray(format='yuv420p').astype(np.float64)
        nv12 = source[count * frame_bytes:(count + 1) * frame_bytes]
        y = nv12[:width * height].reshape(height, width)
        uv = nv12[width * height:].reshape(height // 2, width)
        reference = np.concatenate([y.reshape(-1), uv[:, 0::2].reshape(-1), uv[:, 1::2].reshape(-1)])
        squared += float(np.sum((picture.reshape(-1) - reference) ** 2))
        count += 1
    decoded = len(pending)
    mse = squared / max(1, count * frame_bytes)
    psnr = 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
    print('frames', decoded)
    print('idr', ','.join(str(i) for i in idr))
    print('sets', sets_match)
    print('psnr %.3f' % psnr)


main()
