#!/usr/bin/python3
"""A model of the RiriDeve's late-reverb structure, written from its description, in single precision:
the mean delay and shape ratio, the spread of 4n line lengths with the seeded generator, the sort,
the conversion to frames and the odd-prime rounding, the per-unit input delays from the second
generator, and the four diffuser lengths.

Writes, in the format of tests/support/ZuTestReferenceVectors.h, the lengths per case.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ZuAudiolib"))
from reference_vectors import write_cases  # noqa: E402

f = np.float32
TUNINGS = [8.0, 50.0, 2.0, 0.1, 0.8, 66.0, 15.0, 5.0, 40.0, 0.5, 50.0]


def odd_prime(s, prev):
    if s % 2 == 0:
        s += 1
    h = int(math.sqrt(s))
    if h < 3:
        return prev + 2 if prev is not None and s == prev else s
    while True:
        if all(s % m for m in range(3, h + 1, 2)) and not (prev is not None and s == prev):
            return s
        s += 2


def frames(x, rate):
    x = float(x)
    if not x >= 1.0:
        return 0
    return min(int(x), 60 * rate)


def lcg(state):
    return (state * 196314165 + 907633515) & 0xFFFFFFFF


def structure(density, shape, n, rate, t=TUNINGS):
    dmin, dmax, dperc, smin, smax, dscale, dmax_ms, drdm, _, indelay, inperc = [f(v) for v in t]
    D = dmin + f(density) * f(0.01) * (dmax - dmin)
    r = smin + f(shape) * f(0.01) * (smax - smin)
    N = 4 * n
    lengths = []
    state = 7032007
    for i in range(N):
        state = lcg(state)
        base = r * D + f(f(f(f(2.0) * D) * (f(1.0) - r)) * f(i)) / f(N - 1)
        lengths.append(base + f(f(base * dperc) * f(2.3283064e-12)) * f(state))
    lengths.sort()
    per_ms = f(rate) * f(0.001)
    samples, prev = [], None
    for x in lengths:
        prev = odd_prime(frames(f(x * per_ms), rate), prev)
        samples.append(prev)
    units = [[samples[u], samples[u + n], samples[u + 2 * n], samples[u + 3 * n]] for u in range(n)]
    din = indelay / f(n)
    state = 29101977
    delays = []
    for u in range(n):
        state = lcg(state)
        d = din + f(f(din * inperc) * f(2.3283064e-12)) * f(state)
        delays.append(max(frames(f(d * per_ms), rate), 4))
    a = dscale / f(100.0)
    M, v = dmax_ms, drdm
    diff = [M * (f(1.0) + f(0.0036411099) * v), (a * M) * (f(1.0) + f(0.0081848009) * v),
            ((a * a) * M) * (f(1.0) + f(0.00021083384) * v), (((a * a) * a) * M) * (f(1.0) + f(0.0028434121) * v)]
    diff.sort()
    dl, prev = [], None
    for x in diff:
        prev = odd_prime(frames(f(f(x * f(rate)) * f(0.001)), rate), prev)
        dl.append(prev)
    return units, delays, dl


def main():
    cases = []
    for density, shape, n, rate in ((80.0, 100.0, 8, 48000), (80.0, 100.0, 8, 44100), (20.0, 30.0, 16, 96000),
                                    (100.0, 0.0, 1, 48000), (0.0, 50.0, 3, 32000), (55.5, 77.0, 5, 22050)):
        units, delays, dl = structure(density, shape, n, rate)
        cases.append(("density %g shape %g units %d rate %d" % (density, shape, n, rate),
                      {"density": [density], "shape": [shape], "units": [n], "rate": [rate],
                       "lines": [x for u in units for x in u], "input": delays, "diffusers": dl}))
    write_cases(sys.argv[1], cases)


if __name__ == "__main__":
    main()
