#!/usr/bin/python3
"""Exact forms, from numpy in double precision, of what the spectrum frames approximate.

Cases (the reference-vector format of tests/support/ZuTestReferenceVectors.h):
- atan2: y, x and arctan2(y, x) on a grid of the square [-3, 3]^2, its axes included;
- trig: x on [-pi, pi] and sin, cos;
- phase: x on [-40, 40], the principal argument x - 2 pi r (r rounded half away from zero from
  x / 2 pi) and the wrap into [-pi, pi);
- spectrum: the real FFT (N = 256) of a seeded noise block: re, im, magnitude and argument.
"""
import struct
import sys

import numpy as np


def write_case(f, name, fields):
    nb = name.encode()
    f.write(struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields)))
    for k, v in fields.items():
        kb = k.encode()
        v = np.asarray(v, dtype="<f8")
        f.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)))
        f.write(v.tobytes())


def f32(a):
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def main(path):
    g = f32(np.linspace(-3.0, 3.0, 241))
    yy, xx = np.meshgrid(g, g)
    keep = ~((yy == 0) & (xx == 0))
    y, x = yy[keep], xx[keep]
    t = f32(np.linspace(-np.pi, np.pi, 4001))
    p = f32(np.linspace(-40.0, 40.0, 8001))
    q = p / (2 * np.pi)
    r = np.where(q > 0, np.trunc(q + 0.5), np.trunc(q - 0.5))
    rng = np.random.default_rng(60)
    block = f32(rng.uniform(-1.0, 1.0, 256))
    spec = np.fft.rfft(block)
    spec[0] = spec[0].real
    spec[-1] = spec[-1].real
    with open(path, "wb") as f:
        write_case(f, "atan2", {"y": y, "x": x, "ref": np.arctan2(y, x)})
        write_case(f, "trig", {"x": t, "sin": np.sin(t), "cos": np.cos(t)})
        write_case(f, "phase", {"x": p, "principal": p - 2 * np.pi * r, "wrap": np.mod(p + np.pi, 2 * np.pi) - np.pi})
        write_case(f, "spectrum", {"re": f32(spec.real), "im": f32(spec.imag), "mag": np.abs(f32(spec.real) + 1j * f32(spec.imag)),
                                   "arg": np.angle(f32(spec.real) + 1j * f32(spec.imag))})
    print(f"spectral conversion references written to {path}")


if __name__ == "__main__":
    main(sys.argv[1])
