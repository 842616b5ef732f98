#!/usr/bin/python3
"""A model of the peak limiter on one channel, written from its description, in single precision:
a line of L = look-ahead x rate frames, the held peak replaced when it expires or is exceeded, the
amount over the threshold (bit-level log10 fit) smoothed with exp(-4.4 / L) up and the release
coefficient down, the gain through the bit-level power of ten, buffers of 512 frames, and the first
buffer's scan of its first L frames for the held peak.

Writes, in the format of tests/support/ZuTestReferenceVectors.h, input and output per case.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ZuAudiolib"))
from reference_vectors import write_cases  # noqa: E402

f = np.float32
RATE = 48000


def log10approx(x):
    b = np.array([x], dtype=np.float32).view(np.uint32)
    e = ((b >> 23) & 0xFF).astype(np.float32)
    m = ((b & 0x7FFFFF) | 0x3F800000).view(np.float32)
    m1 = m + f(1)
    c = f(1.1581186)
    return (e * f(0.30103) - f(38.230812) + (c * m * m * m - c) / (m1 * m1 * m1))[0]


def pow10(h):
    if not h >= f(-37):
        return f(0)
    if h == 0:
        return f(1)
    b = np.array([min(h, f(38.5)) * f(27866352.0) + f(1065353216.0)], dtype=np.float32).astype(np.uint32)
    m = ((b & 0x7FFFFF) | 0x3F800000).view(np.float32)[0]
    e = (b & 0xFF800000).view(np.float32)[0]
    return f(f(f(f(m * f(0.32518977)) + f(0.020805772)) * m + f(0.65304345)) * e)


def target(peak, thr):
    t = f(f(20) * log10approx(peak)) - thr
    return t if t > 0 else f(0)


def model(x, thr, ratio, lookahead, release):
    L = int(f(lookahead) * f(RATE))
    attack = f(math.exp(float(f(-4.4) / f(L))))
    rel = f(math.exp(float(f(-2.2) / (f(release) * f(RATE)))))
    slope = f(f(0.05) / f(ratio)) - f(0.05)
    thr = f(thr)
    line = np.zeros(L, dtype=np.float32)
    pos, g, cur, nxt, timer = 0, f(0), f(0), f(0), 0
    y = np.zeros(len(x), dtype=np.float32)
    for start in range(0, len(x), 512):
        end = min(start + 512, len(x))
        if start == 0:
            count = min(L, end - start)
            at = 0
            for k in range(count):
                a = abs(x[k])
                if a > cur or (a == cur and a > 0):
                    cur, at = a, k
            timer = count - at
        tgt = target(cur, thr)
        for n in range(start, end):
            a = abs(x[n])
            if a > nxt:
                nxt = a
            d = line[pos]
            line[pos] = x[n]
            if timer == 0 or nxt > cur:
                cur, tgt, nxt, timer = nxt, target(nxt, thr), f(0), L
            else:
                timer -= 1
            k = attack if f(tgt - g) >= 0 else rel
            g = f(tgt + f(k * f(g - tgt)))
            y[n] = f(d * pow10(f(g * slope)))
            pos = 0 if pos + 1 == L else pos + 1
    return y


def main(path):
    rng = np.random.default_rng(57)
    peak = np.zeros(4800, dtype=np.float32)
    peak[1000] = 1.0
    step = np.zeros(9600, dtype=np.float32)
    step[2000:] = 1.0
    burst = np.concatenate([rng.uniform(-0.95, 0.95, 3000), rng.uniform(-0.1, 0.1, 6001)]).astype(np.float32)
    cases = [
        ("isolated peak", peak, -12.0, 10.0, 0.01, 0.2),
        ("dc step", step, -12.0, 10.0, 0.01, 0.2),
        ("noise burst and release", burst, -6.0, 4.0, 0.0021, 0.05),
    ]
    out = []
    for name, x, thr, ratio, la, rel in cases:
        y = model(x, thr, ratio, la, rel)
        out.append((name, {"thr": [thr], "ratio": [ratio], "lookahead": [la], "release": [rel],
                           "input": list(x), "output": list(y)}))
    write_cases(path, out)


if __name__ == "__main__":
    main(sys.argv[1])
