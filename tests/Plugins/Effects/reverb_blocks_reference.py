#!/usr/bin/python3
"""Per-sample models of the reverb's building blocks, written from their description in float64:
the all-pass section, the four-line network with its Householder feedback and decay filters (the
coefficients computed as the network's set-up describes, in double), and the dual multi-tap unit
(delays rounded down to multiples of four samples, taps landing on one position collapsed to the
first, outputs of the 1-3 frames past the last multiple of four left at 0). The inputs are a seeded
noise the test recreates.

Writes, in the format of tests/support/ZuTestReferenceVectors.h, coefficients and outputs per case.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ZuAudiolib"))
from reference_vectors import write_cases  # noqa: E402

f32 = np.float32


def noise(n, seed):
    """The test's generator: a 32-bit LCG, the top 24 bits as a value in [-1, 1)."""
    out = np.zeros(n)
    s = seed
    for i in range(n):
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        out[i] = float(f32((s >> 8) / 8388608.0 - 1.0))
    return out


def allpass(x, D, g):
    D = max(D, 1)
    xd = np.zeros(D)
    yd = np.zeros(D)
    y = np.zeros(len(x))
    pos = 0
    for n in range(len(x)):
        out = g * (x[n] - yd[pos]) + xd[pos]
        xd[pos], yd[pos] = x[n], out
        y[n] = out
        pos = (pos + 1) % D
    return y


def fdn_coefs(L, T, r, F):
    a = -1.7269388197455346 * L[3] / (F * T)
    q = 1.0 - r * r
    if a * q > 1.0:
        q = 1.0 / a
    e = float(f32(math.sqrt(1.0 - q)))
    k = 0.5756462732485116 * (1.0 - e * e)
    b0, a1 = [], []
    for Li in L:
        x = -3.0 * Li / (F * T)
        g = 2.0 ** (x * 3.321928094887362)
        p = min(k * x, 0.999)
        b0.append(float(f32((1.0 - p) * g)))
        a1.append(float(f32(-p)))
    return e, b0, a1


def fdn(x, L, b0, a1):
    lines = [np.zeros(Li) for Li in L]
    pos = [0, 0, 0, 0]
    s = [0.0] * 4
    outs = np.zeros((3, len(x)))
    for n in range(len(x)):
        y = []
        for i in range(4):
            v = lines[i][pos[i]]
            s[i] = b0[i] * v - a1[i] * s[i]
            y.append(s[i])
        outs[0][n] = y[0] - y[1] + y[2] - y[3]
        outs[1][n] = y[0] + y[1] - y[2] - y[3]
        outs[2][n] = y[0] - y[1] - y[2] + y[3]
        S = sum(y)
        for i in range(4):
            lines[i][pos[i]] = x[n] + y[(i + 1) % 4] - S / 2
            pos[i] = (pos[i] + 1) % L[i]
    return outs


CATHEDRAL_L = [(65.89584, 0.5937938), (67.39584, 0.6760437), (68.89584, -0.3875403), (70.39584, 0.2214817),
               (71.89584, -0.1256145), (150.7083, 0.2292744), (152.2083, 0.2636653), (153.7083, -0.1503374)]
CATHEDRAL_R = [(138.2708, 0.3724479), (139.7708, 0.4236084), (141.2708, -0.2436689), (158.4375, 0.4264951),
               (159.9375, 0.4840069), (161.4375, -0.2781035), (161.6875, -0.3861597), (163.1875, -0.4191411),
               (164.6875, 0.2387908)]


def er_taps(left, right, room, F):
    """Delays (multiples of 4) and gains per side, in single precision as the unit's set-up."""
    s = f32(2.0) ** (f32(room) * f32(0.01))
    tmin = min(f32(left[0][0]) * s, f32(right[0][0]) * s)
    tmax = max(f32(left[-1][0]) * s, f32(right[-1][0]) * s)
    fr = f32(F) * f32(0.001)
    n = max(int(fr * (tmax - tmin)), 4)
    L = n & ~3
    sides = []
    for taps in (left, right):
        kept = []
        for t, g in taps:
            d = int(fr * (f32(t) * s - tmin)) & ~3
            if d >= L:
                d = L - 4
            if kept and kept[-1][0] == d:
                continue
            kept.append((d, float(f32(g))))
        sides.append(kept)
    return L, sides


def er(x, sides, frames_per_call):
    """Outputs frame by frame; a call's last 1-3 frames are not taken in and give 0."""
    hist = []
    out = np.zeros((2, len(x)))
    for start in range(0, len(x), frames_per_call):
        end = min(start + frames_per_call, len(x))
        whole = start + ((end - start) & ~3)
        for n in range(start, whole):
            hist.append(x[n])
            m = len(hist) - 1
            for side in range(2):
                out[side][n] = sum(g * hist[m - d] for d, g in sides[side] if m - d >= 0)
    return out


def main():
    cases = []
    x = noise(600, 7)
    for D, g in ((1, 0.5), (7, 0.61803), (13, -0.3)):
        cases.append(("allpass_%d" % D, {"D": [D], "g": [float(f32(g))], "y": allpass(x, D, float(f32(g)))}))
    L = [37, 41, 53, 67]
    x = noise(900, 11)
    x[0] = 1.0
    for r in (1.0, 2.25, 50.0):
        T, F = 0.05, 48000
        e, b0, a1 = fdn_coefs(L, T, r, F)
        outs = fdn(x, L, b0, a1)
        cases.append(("fdn_%g" % r, {"L": L, "T": [T], "r": [r], "e": [e], "b0": b0, "a1": a1, "out1": outs[0],
                                     "out2": outs[1], "out3": outs[2]}))
    # A large decay and a line of 4801 samples at 1 s.
    e, b0, a1 = fdn_coefs([4801, 4801, 4801, 4801], 1.0, 1.0, 48000)
    cases.append(("fdn_4801", {"b0": b0, "a1": a1}))
    x = noise(12000, 3)
    for room, F, chunk in ((0.0, 48000, 256), (-50.0, 44100, 67), (100.0, 48000, 1024)):
        L, sides = er_taps(CATHEDRAL_L, CATHEDRAL_R, room, F)
        out = er(x, sides, chunk)
        cases.append(("er_%g_%d" % (room, F), {"room": [room], "rate": [F], "chunk": [chunk], "len": [L],
                                                "dl": [d for d, _ in sides[0]], "dr": [d for d, _ in sides[1]],
                                                "l": out[0], "r": out[1]}))
    write_cases(sys.argv[1], cases)


if __name__ == "__main__":
    main()
