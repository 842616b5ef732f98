#!/usr/bin/python3
"""Reference vectors for the mixing kernels, computed in double precision from the kernels' formulas.

Writes one file of cases. Each case: u32 name length, name, u32 field count, then per field u32 key
length, key, u32 value count, float64 values (little-endian). Inputs are float32 values, so the
engine reads them back exactly; expected outputs are the double-precision results.
"""
import struct
import sys

import numpy as np
from scipy.signal import lfilter

EPSILON = np.float32(1.1920929e-07)
rng = np.random.default_rng(2112)
cases = []


def f32(a):
    return np.asarray(a, dtype=np.float32)


def add(name, **fields):
    cases.append((name, {k: np.asarray(v, dtype=np.float64).ravel() for k, v in fields.items()}))


def ramp_gains(prev, nxt, n):
    """Frame k of n gets prev + (k + 1) (next - prev) / n."""
    prev, nxt = float(prev), float(nxt)
    return prev + (np.arange(n) + 1.0) * ((nxt - prev) / n)


# Pipeline plane of each device slot, standard order with the LFE fourth.
ORDERS = {0x4: [0], 0x3: [0, 1], 0x60F: [0, 1, 2, 5, 3, 4], 0x63F: [0, 1, 2, 7, 3, 4, 5, 6],
          0x607: [0, 1, 2, 3, 4]}


def to_int16(v):
    return np.trunc(np.clip(np.nan_to_num(v, nan=0.0), -32768.0, 32767.0))


# Plain gain over planes, float and 16-bit.
for ch, n, prev, nxt in [(1, 1, 0.3, 0.9), (3, 5, 1.0, 0.25), (8, 64, -0.5, 0.5), (2, 1023, 0.7, 0.7),
                         (4, 1024, 0.1, 1.3)]:
    x = f32(rng.uniform(-1, 1, (ch, n)))
    g = ramp_gains(f32(prev), f32(nxt), n)
    add("gain", ch=[ch], n=[n], ramp=f32([prev, nxt]), x=x, y=x * g)
    gi = ramp_gains(f32(prev) * np.float32(32767), f32(nxt) * np.float32(32767), n)
    add("gain_int16", ch=[ch], n=[n], ramp=f32([prev, nxt]), x=x, y=to_int16(x.astype(np.float64) * gi))

# Gain and interleave through the mixer's table, every layout pair.
for src, so in ORDERS.items():
    for dst, do in ORDERS.items():
        for to16 in (0, 1):
            n = int(rng.choice([7, 64, 1024]))
            prev, nxt = f32(rng.uniform(0, 1.2, 2))
            x = f32(rng.uniform(-1, 1, (len(so), n)))
            g = ramp_gains(prev, nxt, n)
            y = np.zeros((n, len(do)))
            for k in range(min(len(so), len(do))):
                y[:, k] = x[so[k]] * g
            if to16:
                y = to_int16(y * 32767.0)
            add("interleave", masks=[src, dst], int16=[to16], n=[n], ramp=[prev, nxt], x=x, y=y)

# One channel into another, ramped (gain and per-frame step) or constant.
for n, vol, step in [(1, 0.5, 0.01), (17, 1.0, -0.002), (1024, 0.25, 0.0007), (67, 0.8, 0.0), (1024, -0.6, 0.0)]:
    s = f32(rng.uniform(-1, 1, n))
    d = f32(rng.uniform(-1, 1, n))
    gains = float(f32(vol)) + (np.arange(n) + 1.0) * float(f32(step))
    add("mix_channel", n=[n], vol=f32([vol]), step=f32([step]), src=s, dst=d, y=d + s * gains)


def matrix_mix(x, out, att, prev, nxt, n):
    """Every input into every output with the ramp from prev x att.fPrev to next x att.fNext."""
    out = out.astype(np.float64).copy()
    for i in range(x.shape[0]):
        for o in range(out.shape[0]):
            a = float(prev[i, o]) * float(att[i, 0])
            b = float(nxt[i, o]) * float(att[i, 1])
            out[o] += x[i] * (a + (np.arange(n) + 1.0) * ((b - a) / n))
    return out


for nin, nout, n in [(1, 2, 1024), (2, 2, 64), (6, 2, 1024), (3, 5, 37)]:
    x = f32(rng.uniform(-1, 1, (nin, n)))
    out = f32(rng.uniform(-1, 1, (nout, n)))
    att = f32(rng.uniform(0.2, 1.0, (nin, 2)))
    prev = f32(rng.uniform(0.1, 1.0, (nin, nout)))
    nxt = f32(rng.uniform(0.1, 1.0, (nin, nout)))
    add("process_mix", dims=[nin, nout, n], att=att, prev=prev, next=nxt, x=x, out=out,
        y=matrix_mix(x, out, att, prev, nxt, n))


def stable_sections(count):
    r = rng.uniform(0.2, 0.95, count)
    th = rng.uniform(0.05, 3.0, count)
    b = rng.uniform(-1, 1, (count, 3))
    return f32(np.column_stack([b, -2 * r * np.cos(th), r * r]))  # b0 b1 b2 a1 a2


def run_section(x, c, mem):
    """One section with scipy; mem is (y2, y1, x2, x1); returns the output and the new memories."""
    b0, b1, b2, a1, a2 = (float(v) for v in c)
    y2, y1, x2, x1 = (float(v) for v in mem)
    zi = [b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2, b2 * x1 - a2 * y1]
    if len(x) == 0:
        return x.astype(np.float64), np.array([y2, y1, x2, x1])
    y = lfilter([b0, b1, b2], [1.0, a1, a2], x.astype(np.float64), zi=zi)[0]
    xs = np.concatenate([[x2, x1], x.astype(np.float64)])
    ys = np.concatenate([[y2, y1], y])
    mem = np.array([ys[-2], ys[-1], xs[-2], xs[-1]])
    mem[np.abs(mem) < 1e-30] = 0.0
    return y, mem


def filter_stages(x, coefs, mems, stages):
    """coefs[s][c] per stage and channel, mems[c]; stages of frames in sequence."""
    y = np.zeros(x.shape)
    mems = mems.astype(np.float64).copy()
    for c in range(x.shape[0]):
        at = 0
        for s, ns in enumerate(stages):
            y[c, at:at + ns], mems[c] = run_section(x[c, at:at + ns], coefs[s][c], mems[c])
            at += ns
    return y, mems


for ch, stages, paired in [(1, [1024], 0), (2, [300, 724], 0), (3, [64], 1), (4, [256, 256, 256, 256], 1),
                           (5, [1021], 1), (4, [1, 2, 3], 0)]:
    n = sum(stages)
    x = f32(rng.uniform(-1, 1, (ch, n)))
    c1 = stable_sections(len(stages) * ch).reshape(len(stages), ch, 5)
    c2 = stable_sections(len(stages) * ch).reshape(len(stages), ch, 5)
    m1 = f32(rng.uniform(-0.5, 0.5, (ch, 4)))
    m2 = f32(rng.uniform(-0.5, 0.5, (ch, 4)))
    y, r1 = filter_stages(x, c1, m1, stages)
    r2 = m2
    if paired:
        y, r2 = filter_stages(y, c2, m2, stages)
    add("biquad", ch=[ch], paired=[paired], stages=stages, c1=c1, c2=c2, m1=m1, m2=m2, x=x, y=y, r1=r1, r2=r2)

    # The same filters fused with a mix into two outputs.
    nout = 2
    out = f32(rng.uniform(-1, 1, (nout, n)))
    att = f32(rng.uniform(0.2, 1.0, (ch, 2)))
    prev = f32(rng.uniform(0.1, 1.0, (ch, nout)))
    nxt = f32(rng.uniform(0.1, 1.0, (ch, nout)))
    add("filter_mix", ch=[ch], paired=[paired], stages=stages, c1=c1, c2=c2, m1=m1, m2=m2, x=x, out=out, att=att,
        prev=prev, next=nxt, y=matrix_mix(y, out, att, prev, nxt, n), r1=r1, r2=r2)

with open(sys.argv[1], "wb") as f:
    for name, fields in cases:
        key = name.encode()
        f.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(fields)))
        for k, v in fields.items():
            kb = k.encode()
            f.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)))
            f.write(v.astype("<f8").tobytes())
print(f"{len(cases)} cases written to {sys.argv[1]}")
