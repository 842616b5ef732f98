#!/usr/bin/python3
"""Reference vectors for the synthesizer's noise generators: white and pink by a single-precision
model of their recursions (bit for bit), red and purple as white noise through their filters in
double (scipy.signal.lfilter), whose responses are checked here with scipy.signal.freqz.
"""
import struct
import sys

import numpy as np
from scipy import signal

F = np.float32
RATE = 48000.0
SIZES = [5, 3, 64, 1, 7, 100, 256, 333, 1024, 2048]
SEED = 0x2468ACE1


class White:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 214013 + 2531011) & 0xFFFFFFFF
        return F(np.int32(np.uint32(self.s))) * F(2.3283064e-10)

    def block(self, n):
        return [self.next() for _ in range(n)]


def ctz(i):
    return (i & -i).bit_length() - 1 if i else 0


def pink():
    w = White(SEED)
    rows = [F(0)] * 16
    run, idx = F(0), 0
    a1 = F(F(1.0) - F(F(251.32742) / F(RATE)))
    x1, y1 = F(0), F(0)
    out = []
    for n in SIZES:
        first = w.block(n)
        buf = []
        for i in range(n):
            idx = (idx + 1) & 0xFFFF
            z = ctz(idx) & 15
            v = w.next()
            run = F(run + F(v - rows[z]))
            rows[z] = v
            buf.append(F(F(first[i] + run) * F(0.14705883)))
        for x in buf:
            y = F(F(x - x1) + F(a1 * y1))
            x1, y1 = x, y
            out.append(y)
    return np.array(out, dtype=np.float64)


def white_total():
    return np.array(White(SEED).block(sum(SIZES)), dtype=np.float64)


RED = ([0.049999952], [1.0, -0.995])
PURPLE = ([0.6374146, -1.1480863, 0.51157457], [1.0, -1.2719209, 0.29918557])


def main(path):
    wn = white_total()
    _, h = signal.freqz(*PURPLE, worN=[0.0, np.pi])
    db = 20 * np.log10(np.abs(h))
    assert abs(db[0] + 30.0) < 1.5 and abs(db[1] + 1.0) < 0.5, db
    _, h = signal.freqz(*RED, worN=[0.0, np.pi])
    assert abs(20 * np.log10(abs(h[0])) - 20.0) < 0.01
    # Purple runs four samples ahead: its white values are those of the same sequence.
    cases = {
        "white": wn,
        "pink": pink(),
        "red": signal.lfilter(*RED, wn),
        "purple": signal.lfilter(*PURPLE, wn),
    }
    out = bytearray()
    for name, x in cases.items():
        fields = {"seed": [float(SEED)], "sizes": [float(s) for s in SIZES], "x": list(x)}
        nb = name.encode()
        out += struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
        for k, v in fields.items():
            kb = k.encode()
            out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
