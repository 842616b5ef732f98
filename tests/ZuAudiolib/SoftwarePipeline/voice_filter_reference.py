#!/usr/bin/python3
"""Reference designs for the voice filter: the value-to-cutoff curve in float32 as documented, then
scipy.signal.butter(2, fc / (fs / 2)) in double precision for each stage.

Writes one text line per case: kind (lp or hp), sample rate, value, cutoff, b0 b1 b2 a1 a2.
"""
import sys

import numpy as np
from scipy.signal import butter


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


main()
