"""A second, plain implementation of the PCM converter, to compare bit for bit.

Usage: pcm_converter_reference.py CASE_FILE

CASE_FILE lines:
  source CHANNELS RATE DEPTH
  destination RATE DEPTH
  sample TIMESTAMP HEX        (TIMESTAMP -1 for none; HEX the little-endian PCM)
Prints "taps N" and one "tap %.17g" line per filter tap, then for every sample
"out TIMESTAMP HEX" ("out none" for a sample that yields nothing), with
timestamps as %.17g. The upsampled buffer is built in full here, as the
method describes it, so that an implementation that reads it lazily is
checked against the plain reading.
"""
import math
import sys

import numpy as np

FACTORS = {(44100, 48000): (160, 147), (44100, 96000): (320, 147), (48000, 44100): (147, 160),
           (48000, 96000): (2, 1), (96000, 44100): (147, 320), (96000, 48000): (1, 2)}


def bessel_i0(x):
    half = x / 2.0
    total = 0.0
    power = 1.0
    factorial = 1.0
    for k in range(20):
        if k > 0:
            power *= half
            factorial *= k
        term = power / factorial
        total += term * term
    return total


def low_pass(n, rate, cutoff):
    taps = [0.0] * n
    c = cutoff / rate
    if n % 2 == 1:
        taps[(n - 1) // 2] = 2.0 * c
    middle = (n - 1) / 2.0
    for i in range(n // 2):
        x = (i - middle) * math.pi
        taps[i] = math.sin(2.0 * c * x) / x
        taps[n - 1 - i] = taps[i]
    return taps


def kaiser(rate, cutoff):
    width = 5026.548245743669 / rate
    attenuation = -20.0 * math.log10(0.01)
    if attenuation > 21.0:
        order = float(math.ceil((attenuation - 7.95) / (2.285 * width)))
    else:
        order = float(math.ceil(5.79 / width))
    if attenuation > 50.0:
        beta = 0.1102 * (attenuation - 8.7)
    elif attenuation > 21.0:
        beta = 0.5842 * (attenuation - 21.0) ** 0.4 + 0.07886 * (attenuation - 21.0)
    else:
        beta = 0.0
    n = int(order) + 1
    taps = low_pass(n, float(rate), float(cutoff))
    i0_beta = bessel_i0(beta)
    for i in range(n):
        r = 2.0 * i / order - 1.0
        taps[i] *= bessel_i0(beta * math.sqrt(1.0 - r * r)) / i0_beta
    return taps


class Converter:
    def __init__(self, channels, rate, depth, out_rate, out_depth):
        self.channels, self.rate, self.depth = channels, rate, depth
        self.out_rate, self.out_depth = out_rate, out_depth
        self.up, self.down = FACTORS.get((rate, out_rate), (1, 1))
        self.taps = kaiser(rate, min(out_rate, rate)) if out_rate < rate else []
        self.tap_sum = 0.0
        for tap in self.taps:
            self.tap_sum += tap
        self.weights = [(1.0 - j / self.up, j / self.up) for j in range(1, self.up)]
        self.tail = []
        self.tail_consumed = False
        self.offset = 0.0
        self.low, self.high = (-32768.0, 32767.0) if depth == 16 else (-2147483648.0, 2147483647.0)

    def clip(self, value):
        return min(max(value, self.low), self.high)

    def interpolate(self, p, q, j):
        w0, w1 = self.weights[j - 1]
        return tuple(self.clip(math.floor(p[c] * w0 + q[c] * w1)) for c in range(2))

    def resample(self, frames, timestamp):
        up, down = self.up, self.down
        buffer = []
        if self.tail and not self.tail_consumed:
            buffer.extend(self.tail)
        if self.tail:
            buffer.extend(self.interpolate(self.tail[-1], frames[0], j) for j in range(1, up))
        for k in range(len(frames) - 1):
            buffer.append(frames[k])
            buffer.extend(self.interpolate(frames[k], frames[k + 1], j) for j in range(1, up))
        buffer.append(frames[-1])
        total = len(buffer)
        count = total // down
        n = len(self.taps)
        if n and total % down < n and count > 0:
            count -= 1
        if n:
            # Every window inside the buffer: (count - 1) * M + taps <= A.
            fitting = (total - n) // down + 1 if total >= n else 0
            count = min(count, fitting)
        out = []
        for i in range(count):
            if not n:
                out.append(buffer[i * down])
                continue
            acc = [0.0, 0.0]
            for k in range(n):
                frame = buffer[i * down + k]
                acc[0] += frame[0] * self.taps[k]
                acc[1] += frame[1] * self.taps[k]
            out.append(tuple(self.clip(math.floor(a / self.tap_sum)) for a in acc))
        if total == count * down:
            self.tail = [buffer[-1]]
            self.tail_consumed = True
        else:
            self.tail = buffer[count * down:]
            self.tail_consumed = False
        if timestamp >= 0.0:
            stamp = timestamp - self.offset
            self.offset += len(frames) / self.rate - count / self.out_rate
        else:
            stamp = 0.0
        return out, stamp

    def convert(self, data, timestamp):
        dtype = '<i2' if self.depth == 16 else '<i4'
        size = self.depth // 8
        whole = len(data) // (size * self.channels)
        if whole == 0:
            return None
        samples = np.frombuffer(data[:whole * size * self.channels], dtype=dtype).astype(np.int64)
        samples = samples.reshape(whole, self.channels)[:, :2]
        frames = [(float(a), float(b)) for a, b in samples]
        if self.rate != self.out_rate:
            frames, timestamp = self.resample(frames, timestamp)
        values = np.array(frames, dtype=np.int64).reshape(-1, 2)
        if self.out_depth != self.depth:
            if self.depth == 32:
                values = values >> 16
            else:
                values = (values << 16) | (values & 0xFFFF)
                values = np.where(values >= 2 ** 31, values - 2 ** 32, values)
        out_type = '<i2' if self.out_depth == 16 else '<i4'
        return values.astype(out_type).tobytes(), timestamp


def main():
    converter = None
    source = destination = None
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == 'source':
            source = [int(v) for v in parts[1:]]
        elif parts[0] == 'destination':
            destination = [int(v) for v in parts[1:]]
            converter = Converter(source[0], source[1], source[2], destination[0], destination[1])
            print('taps %d' % len(converter.taps))
            for tap in converter.taps:
                print('tap %.17g' % tap)
        elif parts[0] == 'sample':
            data = bytes.fromhex(parts[2]) if len(parts) > 2 else b''
            result = converter.convert(data, float(parts[1]))
            if result is None:
                print('out none')
            else:
                print('out %.17g %s' % (result[1], result[0].hex()))
    return 0


sys.exit(main())
