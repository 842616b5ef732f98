#!/usr/bin/python3
"""Reference designs for the voice filter: the value-to-cutoff curve in float32 as documented, then
scipy.signal.butter(2, fc / (fs / 2)) in double precision for each stage.

Writes one text line per case: kind (lp or hp), sample rate, value, cutoff, b0 b1 b2 a1 a2.

Beside it (same name + ".lfilter"): steady outputs of the low-pass then high-pass cascade through
scipy.signal.lfilter for a fixed test tone, one block per case: a line "rate lp hp frames", then the
output samples, one a line.
"""
import sys

import numpy as np
from scipy.signal import butter, lfilter


def bits(u):
    return np.array([u], dtype=np.uint32).view(np.float32)[0]


def cutoff(v, fs):
    v = np.float32(v)
    if v < np.float32(30):
        c = v * bits(0xC3D8AAAB) + np.float32(20000)
    else:
        t = v * bits(0xC97E9FBF) + bits(0x4E8B6ECD)
        u = np.uint32(max(0, int(t)))
        m = bits((int(u) & 0x007FFFFF) | 0x3F800000)
        p = bits(int(u) & 0xFF800000)
        c = (p * bits(0x4186612A)) * ((m * bits(0x3EA67F46) + bits(0x3CAA70DE)) * m + bits(0x3F272DDB))
    return float(min(np.float32(c), bits(0x3EE66666) * np.float32(fs)))


def main():
    values = [0, 0.1, 5, 12.5, 25, 29.99, 30, 37.5, 50, 62.5, 75, 90, 99, 100]
    with open(sys.argv[1], "w") as out:
        for fs in (44100, 48000):
            for kind in ("lp", "hp"):
                for v in values:
                    fc = cutoff(v if kind == "lp" else 100 - np.float32(v), fs)
                    b, a = butter(2, fc / (fs / 2), btype="low" if kind == "lp" else "high")
                    out.write("%s %d %.9g %.9g %.17g %.17g %.17g %.17g %.17g\n" % (kind, fs, v, fc, b[0], b[1], b[2], a[1], a[2]))


# The tone the test feeds: three sines, rounded to float32 as the test rounds them.
def tone(fs, frames):
    k = np.arange(frames, dtype=np.float64)
    x = 0.5 * np.sin(2 * np.pi * 440 * k / fs) + 0.3 * np.sin(2 * np.pi * 5000 * k / fs) + 0.2 * np.sin(2 * np.pi * 15000 * k / fs)
    return x.astype(np.float32).astype(np.float64)


def cascades(path):
    frames = 2048
    cases = [(48000, 40, 0), (48000, 0, 30), (48000, 50, 20), (44100, 75, 60), (44100, 10, 90)]
    with open(path, "w") as out:
        for fs, lp, hp in cases:
            y = tone(fs, frames)
            if lp > 0.1:
                b, a = butter(2, cutoff(lp, fs) / (fs / 2), btype="low")
                y = lfilter(b, a, y)
            if hp > 0.1:
                b, a = butter(2, cutoff(100 - np.float32(hp), fs) / (fs / 2), btype="high")
                y = lfilter(b, a, y)
            out.write("%d %g %g %d\n" % (fs, lp, hp, frames))
            out.write("".join("%.9g\n" % v for v in y))


main()
cascades(sys.argv[1] + ".lfilter")
