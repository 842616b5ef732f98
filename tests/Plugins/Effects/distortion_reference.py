#!/usr/bin/python3
"""The distortion curves, the rectifier and the one-pole/one-zero DC blocker, modelled in single
precision from their formulas (the bit-level exponentials emulated exactly), for the C++ blocks to match.

Cases:
- "curve <name> tone <t>": x (the curve's input), y.
- "shape <name> drive <d> tone <t>": a whole buffer s through pre-gain, curve and output gain, with the
  parameters taken at once (no ramp): drive, tone, type, s, y.
- "ramp <name>": one buffer whose drive and tone move from (d0, t0) to (d1, t1): fields as above plus d0, t0.
- "rectifier <r>" and "rectifier ramp": r0, r, s, y.
- "blocker": rate, freqs (Hz), db (the response of scipy.signal.freqz([1, -1], [1, -a1])).
"""
import struct
import sys

import numpy as np
from scipy import signal

f32 = np.float32
ONE_BITS = f32(1065353216.0)


def pow2_bits(scaled):
    """The fast power from the scaled argument (already in [0, 2^31))."""
    i = scaled.astype(np.float64).astype(np.int64).astype(np.uint32)
    m = ((i & np.uint32(0x007FFFFF)) | np.uint32(0x3F800000)).view(np.float32)
    e = (i & np.uint32(0xFF800000)).view(np.float32)
    return ((m * f32(0.32518977) + f32(0.020805772)) * m + f32(0.65304345)) * e


def pow2_scaled(x, mul):
    return pow2_bits(np.asarray(x, dtype=f32) * f32(mul) + ONE_BITS)


def fast_pow2(y):
    return pow2_bits(np.asarray([y], dtype=f32) * f32(8388608.0) + ONE_BITS)[0]


def sign_of(y, x):
    return ((y.view(np.uint32) | (x.view(np.uint32) & np.uint32(0x80000000))).view(np.float32))


def overdrive(x):
    a = np.abs(x)
    t = f32(2) - f32(3) * a
    mid = f32(0.99999994) - t * t * f32(0.33333334)
    y = np.where(a <= f32(0.33333331), f32(2) * a, np.where(a <= f32(0.66666663), mid, f32(1))).astype(f32)
    return sign_of(y, x)


def heavy(x):
    a = np.abs(x)
    e = np.where(a <= f32(37), pow2_scaled(np.where(a <= 37, a, f32(0)), -12102203.0), f32(0)).astype(f32)
    y = f32(1) - e
    return np.where(x < 0, y, f32(0) - y).astype(f32)


def fuzz_shape(tone):
    dist = fast_pow2(f32(0.03) * f32(tone) + f32(2))
    e = pow2_scaled(np.asarray([dist], dtype=f32), -2420440.8)[0]
    return dist, f32(0.2) / (f32(1) - e)


def fuzz(x, tone):
    dist, q = fuzz_shape(tone)
    u = x + f32(0.2)
    v = (-dist) * u
    ok = (v >= f32(-37)) & (v < f32(88))
    e = np.where(ok, pow2_scaled(np.where(ok, v, f32(0)), 12102203.0), f32(0)).astype(f32)
    with np.errstate(divide="ignore", invalid="ignore"):
        t = (u / (f32(1) - e)).astype(f32)
    t = np.where(v >= f32(88), f32(0), t)
    t = np.where(u == 0, f32(1) / dist, t).astype(f32)
    return np.clip(t - q, f32(-1), f32(1)).astype(f32)


def clip(x):
    return np.clip(x, f32(-1), f32(1)).astype(f32)


CURVES = {1: ("overdrive", lambda x, t: overdrive(x)), 2: ("heavy", lambda x, t: heavy(x)), 3: ("fuzz", fuzz),
          4: ("clip", lambda x, t: clip(x))}


def drive_gain(d):
    return f32(4) * f32(np.exp2(f32(d) * f32(0.04643856))) - f32(3)


def output_gain(d):
    d = f32(d)
    if d == 0:
        return f32(1)
    return pow2_scaled(np.asarray([d], dtype=f32), -278663.5)[0]


def pre_gain(kind, dg, tone):
    if kind == 1:
        return dg * (f32(tone) * f32(0.003333333) + f32(0.6666666))
    return dg


def shape(kind, s, d0, t0, d1, t1):
    n = len(s)
    idx = np.arange(n, dtype=f32)
    p0 = f32(pre_gain(kind, drive_gain(d0), t0))
    p1 = f32(pre_gain(kind, drive_gain(d1), t1))
    g0, g1 = output_gain(d0), output_gain(d1)
    ps = (p1 - p0) / f32(n)
    gs = (g1 - g0) / f32(n)
    p = p0 + idx * ps
    g = g0 + idx * gs
    return (CURVES[kind][1](s * p, t1) * g).astype(f32)


def rectify(s, r0, r1):
    def params(r):
        return f32(min(r, 50)) * f32(0.02) - f32(1), f32(r) * f32(0.02) - f32(1)
    if r1 == 0:
        return s.copy()
    (t0, k0), (t1, k1) = params(r0), params(r1)
    n = len(s)
    idx = np.arange(n, dtype=f32)
    t = t0 + idx * ((t1 - t0) / f32(n))
    k = k0 + idx * ((k1 - k0) / f32(n))
    top = np.where(s < t, t, s).astype(f32)
    if r1 <= 50:
        return top
    return (top - np.where(s > 0, f32(0), k * s)).astype(f32)


def pack_case(name, fields):
    """One case in the reference-vector layout: name, then each field's key and float64 values."""
    nb = name.encode()
    out = struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
    for k, v in fields.items():
        v = [float(a) for a in np.asarray(v).ravel()]
        kb = k.encode()
        out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)
    return out


def main(path):
    out = bytearray()

    def case(name, fields):
        nonlocal out
        out += pack_case(name, fields)

    x = np.linspace(-100, 100, 40001).astype(f32)
    for kind, (name, fn) in CURVES.items():
        for tone in ((0, 50, 100) if kind == 3 else (0,)):
            y = fn(x, tone)
            if kind == 3:
                # Near x = -0.2 the fast exponential's error (0.999 at 0) bends the curve.
                neg, pos = y[x <= -0.25], y[x >= 0]
                if np.any(np.diff(neg) < 0) or np.any(np.diff(pos) < 0):
                    sys.exit("fuzz at tone %d is not monotonic" % tone)
            case("curve %s tone %d" % (name, tone), {"tone": [tone], "x": x, "y": y})

    rng = np.random.default_rng(58)
    s = np.concatenate([np.linspace(-1.5, 1.5, 601), rng.uniform(-1, 1, 422)]).astype(f32)  # 1023 frames
    for kind, (name, fn) in CURVES.items():
        for drive in (0, 25, 50, 100):
            for tone in (0, 50, 100):
                y = shape(kind, s, drive, tone, drive, tone)
                case("shape %s drive %d tone %d" % (name, drive, tone),
                     {"type": [kind], "drive": [drive], "tone": [tone], "s": s, "y": y})
    r = s[:301]  # 301 frames: a ramp with leftover frames
    for kind, (name, fn) in CURVES.items():
        y = shape(kind, r, 0, 100, 100, 0)
        case("ramp %s" % name, {"type": [kind], "d0": [0], "t0": [100], "drive": [100], "tone": [0], "s": r, "y": y})
    for rr in (0, 25, 50, 75, 100):
        case("rectifier %d" % rr, {"r0": [rr], "r": [rr], "s": s, "y": rectify(s, rr, rr)})
    case("rectifier ramp", {"r0": [60], "r": [100], "s": r, "y": rectify(r, 60, 100)})

    rate = 48000
    a1 = f32(1) - f32(251.32742) / f32(rate)
    freqs = np.array([5, 10, 20, 40, 80, 160, 1000, 10000, 20000], dtype=np.float64)
    _, h = signal.freqz([1, -1], [1, -float(a1)], worN=freqs, fs=rate)
    case("blocker", {"rate": [rate], "freqs": freqs, "db": 20 * np.log10(np.abs(h))})
    with open(path, "wb") as fh:
        fh.write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1])
