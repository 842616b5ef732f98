#!/usr/bin/python3
"""A per-sample model of the matrix reverb, written from its description in float64: line lengths
from the times (single-precision product, truncated, raised to odd, then to a prime), sorted; decay
gains and one-pole absorption filters per line (poles held within +-0.999), a tone-correction filter,
the input sum of the processed channels through a DC blocker and the pre-delay, Householder feedback
with a one-step circular shift, signed taps per output channel, and dry and wet levels ramped over
each buffer from the previous buffer's values. Buffers after the input's end are played as silence
padded to the buffer length.

Writes one case per schedule in the reference-vector format of tests/support/ZuTestReferenceVectors.h.
"""
import math
import struct
import sys

import numpy as np

f32 = np.float32

SIGNS = [
    [1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1],
    [1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1],
    [-1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1],
    [-1, -1, -1, 1, 1, 1, -1, 1, -1, -1, 1, 1, 1, 1, -1, -1],
    [1, -1, -1, -1, 1, 1, 1, -1, 1, -1, -1, 1, -1, 1, -1, 1],
    [1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1],
]
DEFAULT_MS = [13.62, 15.66, 17.52, 19.02, 20.83, 22.6, 24.05, 24.78, 25.6, 26.09, 26.55, 26.91, 28.04, 29.09,
              29.9, 30.86]
MASK_CHANNELS = {0x4: 1, 0x3: 2, 0x607: 5, 0x60F: 6}


def db_to_lin(db):
    return float(f32(2.0) ** f32(f32(db) * f32(0.1660964)))


def frames_of(seconds, rate):
    return int(f32(seconds) * f32(rate))


def odd_prime(n):
    c = n if n & 1 else n + 1
    d = 3
    while d * d <= c:
        if c % d == 0:
            c += 2
            d = 3
        else:
            d += 2
    return c


def lengths(times_ms, n, rate):
    return sorted(odd_prime(frames_of(f32(times_ms[k]) * f32(0.001), rate)) for k in range(n))


def coefficients(lens, rate, t, h):
    fst = float(rate) * float(f32(t))
    h = float(f32(h))
    a = -1.7269388197455344 * lens[-1] / fst
    b = 1.0 - h * h
    if a * b > 1.0:
        b = 1.0 / a
    b0, a1 = [], []
    for d in lens:
        g = 2.0 ** (-9.965784284662087 * d / fst)
        p = min(max(0.5756462732485115 * b * math.log10(g), -0.999), 0.999)
        a1.append(float(f32(p)))
        b0.append(float(f32((1.0 - p) * g)))
    q = (1.0 - 1.0 / h) / (1.0 + 1.0 / h)
    return b0, a1, float(f32(1.0 / (1.0 - q))), float(f32(-q / (1.0 - q)))


class Model:
    def __init__(self, rate, mask, lfe, n, times_ms, predelay, rtpc0):
        if not lfe and mask & 0x8:
            mask &= ~0x8
        self.nch = MASK_CHANNELS[mask]
        self.rate, self.n = rate, n
        self.lens = lengths(times_ms, n, rate)
        # Line k as a ring of its own length: what is read at a position was written there D_k samples ago.
        self.lines = [[0.0] * d for d in self.lens]
        self.pos = 0
        self.mem = [0.0] * n
        self.dc_coef = float(f32(1.0) - f32(62.831856) / f32(rate))
        self.s_prev = self.d_prev = self.p_prev = 0.0
        self.pre = [0.0] * frames_of(predelay, rate)
        self.pre_pos = 0
        self.dry, self.wet = db_to_lin(rtpc0[2]), db_to_lin(rtpc0[3])
        self.cached = None

    def buffer(self, planes, valid, max_frames, rtpc):
        if self.cached != (rtpc[0], rtpc[1]):
            self.b0, self.a1, self.tb0, self.tb1 = coefficients(self.lens, self.rate, rtpc[0], rtpc[1])
            self.cached = (rtpc[0], rtpc[1])
        dry1, wet1 = db_to_lin(rtpc[2]), db_to_lin(rtpc[3])
        n = self.n
        for i in range(valid):
            step = (i + 1) / max_frames
            dry = self.dry + step * (dry1 - self.dry)
            wet = self.wet + step * (wet1 - self.wet)
            y = []
            for k in range(n):
                line = self.lines[k]
                r = line[self.pos % self.lens[k]]
                v = self.b0[k] * r + self.a1[k] * self.mem[k]
                self.mem[k] = v
                y.append(v)
            s = 0.0
            for c in range(self.nch):
                x = planes[c][i]
                s += x
                planes[c][i] = dry * x + wet * sum(SIGNS[c][k] * y[k] for k in range(n))
            d = s - self.s_prev + self.dc_coef * self.d_prev
            self.s_prev, self.d_prev = s, d
            if self.pre:
                p = self.pre[self.pre_pos]
                self.pre[self.pre_pos] = d
                self.pre_pos = (self.pre_pos + 1) % len(self.pre)
            else:
                p = d
            t = self.tb0 * p + self.tb1 * self.p_prev
            self.p_prev = p
            total = sum(y)
            h = [yk - 2.0 / n * total for yk in y]
            for k in range(n):
                self.lines[k][self.pos % self.lens[k]] = t + h[(k + 1) % n]
            self.pos += 1
        self.dry, self.wet = dry1, wet1


CASES = [
    # name, rate, buffer channels, mask, process LFE, lines, custom times (None: default), pre-delay s,
    # max frames, valid frames per buffer, first buffer without more data (-1: none), rtpc rows
    # (reverb time, HF ratio, dry dB, wet dB) per buffer, empty buffers after the input, input kind
    ("stereo defaults", 48000, 2, 0x3, 1, 8, None, 0.0, 512, [512] * 4, -1, [(4.0, 2.0, -3.0, -10.0)] * 4, 0,
     "impulses"),
    ("mono four lines with pre-delay and level ramps", 48000, 1, 0x4, 1, 4, [3.1, 7.7, 5.3, 11.9], 0.0031, 509,
     [509, 509, 500, 509, 509], -1,
     [(1.2, 1.5, 0.0, 0.0), (1.2, 1.5, -6.0, 0.0), (1.2, 1.5, -6.0, -12.0), (0.7, 1.0, -96.3, 0.0),
      (0.7, 0.5, 0.0, -3.0)], 0, "noise"),
    ("5.1 sixteen lines at 44.1 kHz, ratio below 1", 44100, 6, 0x60F, 1, 16, None, 0.0, 256, [256] * 6, -1,
     [(0.3, 0.25, -3.0, 0.0)] * 6, 0, "burst"),
    ("5.1 buffer, 5.0 routine, twelve lines, ratio at the pole limit", 48000, 6, 0x60F, 0, 12,
     [40.0, 1.0, 0.0, 9.5, 17.0, 2.5, 33.3, 21.0, 12.0, 5.0, 27.0, 36.0], 0.0, 256, [256, 256, 100], 2,
     [(0.5, 50.0, -3.0, 0.0)] * 3, 4, "burst"),
    # The sound of the engine test: a mono quarter-scale impulse, four buffers long, then the tail.
    ("mono defaults, impulse of a quarter", 48000, 1, 0x4, 1, 8, None, 0.0, 1024, [1024] * 4, 3,
     [(0.3, 2.0, -3.0, -10.0)] * 4, 14, "quarter"),
]


def inputs(kind, rng, nch, frames):
    if kind == "impulses":
        x = np.zeros((nch, frames))
        x[0, 0] = 1.0
        x[1 % nch, 100] = 0.5
        return x
    if kind == "quarter":
        x = np.zeros((nch, frames))
        x[:, 0] = 0.25
        return x
    if kind == "burst":
        x = np.zeros((nch, frames))
        x[:, :64] = rng.uniform(-1, 1, (nch, 64))
        return x
    return rng.uniform(-1, 1, (nch, frames))


def main(path):
    rng = np.random.default_rng(59)
    cases = bytearray()
    for (name, rate, channels, mask, lfe, n, times, predelay, frames, valid, nomore, rtpc, empty,
         kind) in CASES:
        times_ms = times if times is not None else DEFAULT_MS[:n]
        m = Model(rate, mask, lfe, n, times_ms, predelay, rtpc[0])
        xs, ys = [], []
        for b in range(len(valid) + empty):
            row = rtpc[min(b, len(rtpc) - 1)]
            if b < len(valid):
                x = inputs(kind, rng, channels, frames) if kind == "noise" or b == 0 else np.zeros((channels, frames))
                x = x.astype(np.float32).astype(np.float64)
                v = valid[b]
            else:
                x = np.zeros((channels, frames))
                v = 0
            planes = [list(x[c]) for c in range(channels)]
            tail = nomore >= 0 and b >= nomore
            if tail:
                for c in range(channels):
                    for i in range(v, frames):
                        planes[c][i] = 0.0
                v = frames
            m.buffer(planes, v, frames, row)
            xs.append(x.ravel())
            ys.append(np.array(planes).ravel())
        fields = {
            "rate": [rate], "channels": [channels], "mask": [mask], "lfe": [lfe], "lines": [n],
            "custom": [1 if times is not None else 0], "times": list(times_ms) + [0.0] * (16 - len(times_ms)),
            "predelay": [predelay], "frames": [frames], "valid": valid, "nomore": [nomore], "empty": [empty],
            "rtpc": [v for row in rtpc for v in row], "lengths": m.lens,
            "input": list(np.concatenate(xs)), "output": list(np.concatenate(ys)),
        }
        nb = name.encode()
        cases += struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
        for k, v in fields.items():
            kb = k.encode()
            cases += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)
    with open(path, "wb") as f:
        f.write(bytes(cases))


if __name__ == "__main__":
    main(sys.argv[1])
