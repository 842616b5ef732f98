#!/usr/bin/python3
"""Reference measures for the meters, in double precision: the K-weighted mean power (two cookbook
biquads through scipy.signal.lfilter) and the true peak (the 4x polyphase upsampler), over two
consecutive buffers so that filter memories and history carry over.

Writes one file of cases. Each case: u32 name length, name, u32 field count, then per field u32 key
length, key, u32 value count, float64 values (little-endian). Inputs are float32 values.
"""
import struct
import sys

import numpy as np
from scipy.signal import lfilter

SCALE = np.float64(np.float32(1.0009619))
FS = 48000
rng = np.random.default_rng(1770)
cases = []

PHASE0 = [0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
          0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
          0.0148925781250, -0.0083007812500]
PHASE1 = [-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
          0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
          0.0330810546875, -0.0189208984375]
TAPS = [PHASE0, PHASE1, PHASE1[::-1], PHASE0[::-1]]


def f32(a):
    return np.asarray(a, dtype=np.float32)


def add(name, **fields):
    cases.append((name, {k: np.asarray(v, dtype=np.float64).ravel() for k, v in fields.items()}))


def normalised(b, a):
    b = np.asarray(b, dtype=np.float64) / a[0]
    a = np.asarray(a, dtype=np.float64) / a[0]
    # The engine keeps float32 coefficients.
    return f32(b).astype(np.float64), f32(a).astype(np.float64)


def stage1():
    w0 = 9443.0 / FS
    A = 1.2589254
    c, s2 = np.cos(w0), 1.5803077 * np.sin(w0)
    return normalised([A * ((A + 1) + (A - 1) * c + s2), -2 * A * ((A - 1) + (A + 1) * c),
                       A * ((A + 1) + (A - 1) * c - s2)],
                      [(A + 1) - (A - 1) * c + s2, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s2])


def stage2():
    w0 = 238.76105 / FS
    c, alpha = np.cos(w0), np.sin(w0)
    return normalised([(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha])


def kweighted(x):
    b1, a1 = stage1()
    b2, a2 = stage2()
    return lfilter(b2, a2, lfilter(b1, a1, x))


def weights(cfg):
    """Per plane weight of the K-power: LFE out, sides +1.5 dB."""
    n, kind, mask = cfg & 0xFF, (cfg >> 8) & 0xF, cfg >> 12
    if kind == 1:
        w = []
        for bit in range(20):
            b = 1 << bit
            if mask & b and b != 0x8:
                w.append(1.4125375 if b in (0x200, 0x400) else 1.0)
        w += [0.0] * (n - len(w))
        return w
    if kind == 2:
        return [1.0] + [0.0] * (n - 1)
    return [1.0] * n


def signal(ch, total):
    t = np.arange(total) / FS
    x = np.empty((ch, total))
    for c in range(ch):
        f = rng.uniform(50, 18000)
        x[c] = 0.6 * np.sin(2 * np.pi * f * t + rng.uniform(0, 6.3)) + 0.3 * rng.uniform(-1, 1, total)
    return f32(x).astype(np.float64)


for cfg, frames, gain in [(0x4101, 1024, 1.0), (0x3102, 512, 0.8), (0x60F106, 1024, 0.5), (0x63F108, 256, 1.25),
                          (0x4, 1000, 0.7)]:
    ch = cfg & 0xFF
    x = signal(ch, 2 * frames)
    g = np.float64(np.float32(gain)) * SCALE
    w = weights(cfg)
    y = kweighted(x)
    kpow, tpeak = [], []
    for k in range(2):
        seg = slice(k * frames, (k + 1) * frames)
        kpow.append(g * g * sum(w[c] * np.sum(y[c, seg] ** 2) for c in range(ch)) / frames)
        for c in range(ch):
            up = [lfilter(TAPS[p], [1.0], x[c]) for p in range(4)]
            tpeak.append(g * max(np.max(np.abs(u[seg])) for u in up))
    add("meter", cfg=[cfg], frames=[frames], gain=f32([gain]), x=x, kpower=kpow, truepeak=tpeak)

with open(sys.argv[1], "wb") as out:
    for name, fields in cases:
        nb = name.encode()
        out.write(struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields)))
        for key, vals in fields.items():
            kb = key.encode()
            out.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(vals)))
            out.write(np.asarray(vals, dtype="<f8").tobytes())
