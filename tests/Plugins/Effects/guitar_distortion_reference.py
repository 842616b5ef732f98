#!/usr/bin/python3
"""The Guitar distortion effect's whole chain modelled per sample: pre-equaliser, curve, rectifier,
post-equaliser (the biquads in double precision on the single-precision design), wet/dry mix with the
output level, and the 40 Hz DC blocker; the curves and rectifier are those of distortion_reference.py.

Each case runs two stereo buffers of 512 frames at 48 kHz; the second after a live drive change (61).
Fields: bands (6 x type, gain, freq, q, on), dist (type, drive, tone, rect), level_db, wet, drive2,
input (2 x 1024, channel-major), output (likewise).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import biquad_reference as bq  # noqa: E402
import distortion_reference as dr  # noqa: E402

f32 = np.float32
RATE = 48000
N = 512


def biquad(c, x, state):
    b0, b1, b2, a1, a2 = [float(v) for v in c]
    y = np.empty_like(x)
    x1, x2, y1, y2 = state
    for i, s in enumerate(x.astype(np.float64)):
        v = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, s, y1, v
        y[i] = f32(v)
    state[:] = [x1, x2, y1, y2]
    return y


def run(case):
    bands, (kind, drive, tone, rect), level_db, wet, drive2, x = case
    coefs = [bq.design(t, RATE, f, g, q) if on else None for (t, g, f, q, on) in bands]
    state = {(n, ch): [0.0, 0.0, 0.0, 0.0] for n in range(6) for ch in range(2)}
    dc = {ch: [0.0, 0.0] for ch in range(2)}
    a1 = f32(1) - f32(251.32742) / f32(RATE)
    level = f32(np.exp2(f32(np.clip(level_db, -24, 24)) * f32(0.1660964)))
    out = np.zeros_like(x)
    prev = (drive, tone, rect)
    for call, cur in enumerate([(drive, tone, rect), (drive2, tone, rect)]):
        for ch in range(2):
            s = x[ch, call * N:(call + 1) * N].astype(f32)
            dry = s.copy()
            for n in range(3):
                if coefs[n] is not None:
                    s = biquad(coefs[n], s, state[(n, ch)])
            if kind != 0:
                s = dr.shape(kind, s, prev[0], prev[1], cur[0], cur[1])
            s = dr.rectify(s, prev[2], cur[2])
            for n in range(3, 6):
                if coefs[n] is not None:
                    s = biquad(coefs[n], s, state[(n, ch)])
            w = f32(wet) * f32(0.01)
            idx = np.arange(N, dtype=np.float64)
            gw, gd = float(level * w), float(level * (f32(1) - w))
            mixed = s.astype(np.float64) * gw + dry.astype(np.float64) * gd
            y = np.empty(N)
            x1, y1 = dc[ch]
            for i in range(N):
                v = mixed[i] - x1 + float(a1) * y1
                x1, y1 = mixed[i], v
                y[i] = v
            dc[ch] = [x1, y1]
            out[ch, call * N:(call + 1) * N] = y
            del idx
        prev = cur
    return out


def main(path):
    rng = np.random.default_rng(105)
    t = np.arange(2 * N) / RATE
    noise = rng.uniform(-0.5, 0.5, (2, 2 * N))
    sines = np.stack([0.6 * np.sin(2 * np.pi * 220 * t), 0.4 * np.sin(2 * np.pi * 3300 * t + 0.5)])
    off = (0, 0.0, 1000.0, 1.0, 0)
    cases = {
        "overdrive with both equalisers": ([(0, 6.0, 200.0, 0.7, 1), (1, -4.0, 1500.0, 2.0, 1), off,
                                            off, (6, 0.0, 3000.0, 1.5, 1), (2, -6.0, 5000.0, 1.0, 1)],
                                           (1, 40.0, 70.0, 30.0), -3.0, 70.0, 80.0, noise),
        "heavy, full-wave": ([off, (3, 0.0, 4000.0, 0.707, 1), off, (4, 0.0, 120.0, 0.707, 1), off, off],
                             (2, 25.0, 50.0, 80.0), 2.0, 100.0, 10.0, sines),
        "fuzz": ([off] * 6, (3, 60.0, 20.0, 0.0), 0.0, 50.0, 100.0, sines),
        "clip, dry only": ([(5, 3.0, 800.0, 1.0, 1)] + [off] * 5, (4, 100.0, 50.0, 50.0), -6.0, 0.0, 0.0, noise),
    }
    out = bytearray()
    for name, case in cases.items():
        bands, dist, level_db, wet, drive2, x = case
        x = x.astype(f32)
        y = run((bands, dist, level_db, wet, drive2, x))
        fields = {"bands": [v for b in bands for v in b], "dist": list(dist), "level_db": [level_db], "wet": [wet],
                  "drive2": [drive2], "input": x.ravel(), "output": y.ravel()}
        out += dr.pack_case(name, fields)
    with open(path, "wb") as fh:
        fh.write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1])
