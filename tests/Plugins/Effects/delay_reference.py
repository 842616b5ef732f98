#!/usr/bin/python3
"""A per-sample model of the Delay effect, written from its description: one feedback line per
channel at a common position, wet/dry mix, feedback and output level each ramped linearly across a
buffer from the previous buffer's values, feedback forced to 0 while switched off, and empty buffers
after the input's end played as silence padded to the buffer length (the tail).

Writes one case per schedule in the reference-vector format of tests/support/ZuTestReferenceVectors.h:
rate, time, channels, frames, tail_buffers, params (feedback %, enabled, mix %, level dB per buffer,
the first row also the values at Init), input (planes of every buffer in turn) and output.
"""
import struct
import sys

import numpy as np


def db_to_lin(db):
    return float(np.float32(2.0) ** np.float32(np.float32(db) * np.float32(0.1660964)))


def line_length(time, rate):
    t = min(max(time, 0.0), 60.0)
    frames = int(np.float32(t) * np.float32(rate))
    frames = (frames + 3) & ~3
    return max(frames, 4)


def levels(row):
    fb, enabled, mix, level = row
    fb = min(max(fb, 0.0), 100.0) * 0.01 if enabled else 0.0
    mix = min(max(mix, 0.0), 100.0) * 0.01
    return fb, mix, db_to_lin(min(max(level, -96.3), 0.0))


def model(rate, time, channels, frames, params, rng, tail_buffers):
    length = line_length(time, rate)
    lines = np.zeros((channels, length))
    pos = 0
    prev = levels(params[0])
    inputs, outputs = [], []
    for b, row in enumerate(params + [params[-1]] * tail_buffers):
        x = np.zeros((channels, frames)) if b >= len(params) else rng.uniform(-1, 1, (channels, frames))
        x = x.astype(np.float32).astype(np.float64)
        cur = levels(row)
        y = np.zeros_like(x)
        for c in range(channels):
            p = pos
            for n in range(frames):
                f = prev[0] + n * (cur[0] - prev[0]) / frames
                w = prev[1] + n * (cur[1] - prev[1]) / frames
                g = prev[2] + n * (cur[2] - prev[2]) / frames
                d = lines[c, p]
                y[c, n] = ((1 - w) * x[c, n] + w * d) * g
                lines[c, p] = x[c, n] + f * d
                p = (p + 1) % length
        pos = p
        prev = cur
        inputs.append(x)
        outputs.append(y)
    return np.concatenate([i.ravel() for i in inputs]), np.concatenate([o.ravel() for o in outputs])


CASES = [
    # name, rate, time, channels, frames, params per buffer, tail buffers
    ("short line, many wraps", 48000, 0.01, 2, 256, [(0, 0, 50, 0)] * 4, 2),
    ("ramps over 1021 frames", 44100, 0.0227, 3, 1021,
     [(30, 1, 20, -6), (70, 1, 80, 0), (70, 1, 80, -3), (50, 0, 60, -3), (50, 1, 60, 0), (95, 1, 100, 0)], 3),
    ("twelve-frame line with feedback", 48000, 0.00025, 1, 1021, [(90, 1, 50, 0), (90, 1, 30, -1)], 1),
    ("line under one sample", 48000, 1e-6, 2, 37, [(50, 1, 50, 0), (20, 1, 70, 0)], 1),
]


def main(path):
    rng = np.random.default_rng(56)
    cases = bytearray()
    for name, rate, time, channels, frames, params, tail in CASES:
        x, y = model(rate, time, channels, frames, params, rng, tail)
        fields = {
            "rate": [rate], "time": [time], "channels": [channels], "frames": [frames], "tail_buffers": [tail],
            "params": [v for row in params for v in row], "input": list(x), "output": list(y),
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
