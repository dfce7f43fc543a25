"""Prints the strongest frequency of each raw stereo 16-bit file.

Usage: tone_peak.py RATE FILE... -- one frequency in Hz per file, on one
line, measured on the first channel of the last second (Hann window, peak
refined by parabolic interpolation).
"""
import sys

import numpy as np


def peak(path, rate):
    sound = np.fromfile(path, dtype='<i2').reshape(-1, 2)[:, 0].astype(np.float64)
    sound = sound[-rate // 2:]
    spectrum = np.abs(np.fft.rfft(sound * np.hanning(sound.size)))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-12)
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + shift) * rate / sound.size


rate = int(sys.argv[1])
print(' '.join('%.3f' % peak(path, rate) for path in sys.argv[2:]))
