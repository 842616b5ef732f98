#!/usr/bin/python3
"""Spectra from numpy.fft for the engine's FFT: per size, a complex and (for even sizes) a real
transform of seeded single-precision inputs, both directions.

Fields per case: real (0 or 1), n (complex points or real samples), input, forward (interleaved
re, im), inv_input (interleaved; numpy's spectrum of a second input), inverse (what the inverse gives:
interleaved complex or real samples).
"""
import struct
import sys

import numpy as np

SIZES = list(range(2, 9)) + [11, 12, 14, 16, 20, 32, 36, 48, 60, 72, 112, 120, 240, 256, 400, 512, 1000, 1024, 1536,
                              2048, 3072, 4096]


def inter(z):
    out = np.empty(2 * len(z))
    out[0::2] = z.real
    out[1::2] = z.imag
    return out


def main(path):
    rng = np.random.default_rng(110)
    out = bytearray()

    def case(name, fields):
        nonlocal out
        nb = name.encode()
        out += struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
        for k, v in fields.items():
            v = [float(x) for x in v]
            kb = k.encode()
            out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)

    for n in SIZES:
        x = rng.uniform(-1, 1, 2 * n).astype(np.float32).astype(np.float64)
        z = x[0::2] + 1j * x[1::2]
        y = rng.uniform(-1, 1, 2 * n).astype(np.float32).astype(np.float64)
        Y = np.fft.fft(y[0::2] + 1j * y[1::2]).astype(np.complex64).astype(np.complex128)
        case("complex %d" % n, {"real": [0], "n": [n], "input": x, "forward": inter(np.fft.fft(z)),
                                "inv_input": inter(Y), "inverse": inter(np.fft.ifft(Y))})
        if n % 2 == 0:
            r = x[:n]
            s = rng.uniform(-1, 1, n).astype(np.float32).astype(np.float64)
            S = np.fft.rfft(s).astype(np.complex64).astype(np.complex128)
            S[0] = S[0].real
            S[-1] = S[-1].real
            case("real %d" % n, {"real": [1], "n": [n], "input": r, "forward": inter(np.fft.rfft(r)),
                                 "inv_input": inter(S), "inverse": np.fft.irfft(S, n)})
    with open(path, "wb") as f:
        f.write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1])
