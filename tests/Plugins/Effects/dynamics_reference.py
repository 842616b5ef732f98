#!/usr/bin/python3
"""A model of the RMS compressor and expander, written from their description: power smoothed with
exp(-43.066322 / rate) plus a 1e-25 floor, the level through the bit-level log10 fit, a hard knee,
the amount smoothed in dB (compressor: release when falling; expander: attack when falling) and
the gain through the bit-level power of ten. Steady signals run the smoothing in double precision, level steps in single precision sample by
sample.

Writes, in the format of tests/support/ZuTestReferenceVectors.h, the settled gain of steady signals
and the per-sample gain of level steps.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ZuAudiolib"))
from reference_vectors import write_cases  # noqa: E402

RATE = 48000


def log10approx(x):
    b = np.asarray(x, dtype=np.float32).view(np.uint32)
    e = ((b >> 23) & 0xFF).astype(np.float32)
    m = ((b & 0x7FFFFF) | 0x3F800000).view(np.float32)
    m1 = m + np.float32(1)
    c = np.float32(1.1581186)
    return e * np.float32(0.30103) - np.float32(38.230812) + (c * m * m * m - c) / (m1 * m1 * m1)


def db_to_lin(g):
    g = np.asarray(g, dtype=np.float32)
    out = np.zeros_like(g)
    keep = g * np.float32(0.05) >= np.float32(-37)
    b = (g[keep] * np.float32(1393317.625) + np.float32(1065353216.0)).astype(np.uint32)
    f = ((b & 0x7FFFFF) | 0x3F800000).view(np.float32)
    p = (b & 0xFF800000).view(np.float32)
    out[keep] = p * ((np.float32(0.32518977) * f + np.float32(0.020805772)) * f + np.float32(0.65304345))
    out[g == 0] = 1.0
    return out


# Coefficients are the effect's single-precision values.
def coef(t):
    return float(np.float32(math.exp(float(np.float32(-2.2) / (np.float32(max(t, 0.001)) * np.float32(RATE))))))


def gains(power, expander, thr, ratio, attack, release):
    l = float(np.float32(math.exp(float(np.float32(-43.066322) / np.float32(RATE)))))
    mem = np.empty(len(power))
    m = 0.0
    for n, p in enumerate(power):
        m = l * m + (1 - l) * (p + 1e-25)
        mem[n] = m
    level = np.float32(10) * log10approx(mem)
    amount = np.maximum((thr - level) if expander else (level - thr), 0).astype(np.float64)
    ka, kr = coef(attack), coef(release)
    g = 0.0
    out = np.empty(len(power))
    for n, a in enumerate(amount):
        d = g - a
        if expander:
            k = ka if d >= 0 else kr
        else:
            k = kr if d >= 0 else ka
        g = a + k * d
        out[n] = g
    G = -(out * (ratio - 1)) if expander else out * (1.0 / ratio - 1)
    return db_to_lin(G).astype(np.float64)


def gains32(power, expander, thr, ratio, attack, release):
    """The same, every step in single precision, one sample at a time."""
    f = np.float32
    l = f(math.exp(float(f(-43.066322) / f(RATE))))
    ka, kr = f(coef(attack)), f(coef(release))
    mem, g = f(0), f(0)
    out = np.empty(len(power), dtype=np.float32)
    cell = np.zeros(1, dtype=np.float32)
    one = f(1) - l
    l2 = f(l * l)
    l3 = f(l2 * l)
    l4 = f(l3 * l)
    power = power.astype(np.float32)
    mems = np.empty(len(power), dtype=np.float32)
    # Buffers of 512 frames: groups of four take the closed form on the previous state, the
    # remainder of a buffer goes one sample at a time.
    for start in range(0, len(power), 512):
        count = min(512, len(power) - start)
        n = start
        while n + 4 <= start + count:
            a0, a1, a2, a3 = (f(one * f(power[n + k] + f(1e-25))) for k in range(4))
            mems[n] = f(l * mem) + a0
            mems[n + 1] = f(f(l2 * mem) + f(l * a0)) + a1
            mems[n + 2] = f(f(f(l3 * mem) + f(l2 * a0)) + f(l * a1)) + a2
            mem = f(f(f(f(l4 * mem) + f(l3 * a0)) + f(l2 * a1)) + f(l * a2)) + a3
            mems[n + 3] = mem
            n += 4
        while n < start + count:
            mem = f(f(l * mem) + f(one * f(power[n] + f(1e-25))))
            mems[n] = mem
            n += 1
    for n, mem in enumerate(mems):
        cell[0] = mem
        level = f(10) * log10approx(cell)[0]
        a = f(thr) - level if expander else level - f(thr)
        a = a if a > 0 else f(0)
        d = f(g - a)
        if expander:
            k = ka if d >= 0 else kr
        else:
            k = kr if d >= 0 else ka
        g = f(a + k * d)
        out[n] = g
    factor = f(ratio) - f(1) if expander else f(1) / f(ratio) - f(1)
    G = -(out * factor) if expander else out * factor
    return db_to_lin(G).astype(np.float64)


def signal(kind, db, frames):
    a = 10 ** (db / 20)
    n = np.arange(frames)
    if kind == 0:
        return np.full(frames, a, dtype=np.float32)
    return (a * np.sin(2 * np.pi * 1000 * n / RATE)).astype(np.float32)


def main(path):
    cases = []
    # Steady signals: the gain over the last 10 ms of one second.
    for thr in (-30.0, -12.0):
        for ratio in (2.0, 4.0, 10.0):
            for kind in (0, 1):
                for db in (-40.0, -30.0, -20.0, -10.0, 0.0):
                    x = signal(kind, db, RATE).astype(np.float64)
                    g = gains(x * x, False, thr, ratio, 0.01, 0.1)
                    y = x * g
                    tail = slice(RATE - 480, RATE)
                    settled = 10 * math.log10(np.mean(y[tail] ** 2) / np.mean(x[tail] ** 2))
                    cases.append(("steady %g %g %d %g" % (thr, ratio, kind, db),
                                  {"kind": [kind], "db": [db], "thr": [thr], "ratio": [ratio], "settled": [settled]}))
    # Level steps: the gain sample by sample.
    steps = [
        ("compressor attack and release", 0, -20.0, 4.0, 0.01, 0.1, [(-40.0, 4800), (-6.0, 9600), (-40.0, 9600)]),
        ("compressor fast times", 0, -12.0, 10.0, 0.0, 0.0, [(-30.0, 2000), (0.0, 3000), (-20.0, 3001)]),
        ("expander opens and closes", 1, -30.0, 4.0, 0.1, 0.01, [(-60.0, 4800), (-10.0, 9600), (-50.0, 9603)]),
        ("expander deep under the threshold", 1, -30.0, 5.0, 0.1, 0.01, [(-150.0, 24000), (-20.0, 4801)]),
    ]
    for name, exp, thr, ratio, att, rel, segs in steps:
        x = np.concatenate([np.full(n, 10 ** (db / 20), dtype=np.float32) for db, n in segs])
        x = x.astype(np.float64)
        g = gains32(x * x, exp == 1, thr, ratio, att, rel)
        cases.append((name, {"expander": [exp], "thr": [thr], "ratio": [ratio], "attack": [att], "release": [rel],
                             "input": list(x), "gain": list(g)}))
    write_cases(path, cases)


if __name__ == "__main__":
    main(sys.argv[1])
