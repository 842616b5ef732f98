#!/usr/bin/python3
"""The nine biquad shapes of the effects' filter design, modelled in single precision from their
formulas (the bit-level power for 10^(gain/40) included), checked here against the exact Audio EQ
Cookbook responses with scipy.signal.freqz (within 0.05 dB, at the power's amplitude; the power itself
within 0.03 dB of 10^(gain/40)), and written for the C++ design to match.

Fields per case: type, fs, freq, gain, q, coefs (b0, b1, b2, a1, a2 as the model rounds them).
"""
import struct
import sys

import numpy as np
from scipy import signal

f32 = np.float32


def fast_amplitude(gain):
    g = f32(gain) * f32(0.025)
    if g < -37:
        return f32(0)
    if g == 0:
        return f32(1)
    i = int(f32(f32(gain) * f32(696658.8)) + f32(1065353216.0)) & 0xFFFFFFFF
    m = np.frombuffer(struct.pack("<I", 0x3F800000 | (i & 0x7FFFFF)), dtype=np.float32)[0]
    e = np.frombuffer(struct.pack("<I", i & 0xFF800000), dtype=np.float32)[0]
    return ((f32(0.32518977) * m + f32(0.020805772)) * m + f32(0.65304345)) * e


def design(kind, fs, freq, gain, q):
    fs, f, gain, q = f32(fs), min(f32(freq), f32(0.45) * f32(fs)), f32(gain), f32(q)
    w = f32(6.2831855) * f / fs
    cw, sw = f32(np.cos(w)), f32(np.sin(w))
    alpha = sw / (f32(2) * q)
    A = fast_amplitude(gain)
    s2 = f32(1.4142135)
    one, two = f32(1), f32(2)
    if kind in (0, 7, 2, 8):
        R = s2 * sw * f32(np.sqrt(A)) if kind in (0, 2) else two * f32(np.sqrt(A)) * alpha
        if kind in (0, 7):
            c = (A * ((A + one) - (A - one) * cw + R), two * A * ((A - one) - (A + one) * cw),
                 A * ((A + one) - (A - one) * cw - R), (A + one) + (A - one) * cw + R,
                 -two * ((A - one) + (A + one) * cw), (A + one) + (A - one) * cw - R)
        else:
            c = (A * ((A + one) + (A - one) * cw + R), -two * A * ((A - one) + (A + one) * cw),
                 A * ((A + one) + (A - one) * cw - R), (A + one) - (A - one) * cw + R,
                 two * ((A - one) - (A + one) * cw), (A + one) - (A - one) * cw - R)
    elif kind == 1:
        c = (one + alpha * A, -two * cw, one - alpha * A, one + alpha / A, -two * cw, one - alpha / A)
    elif kind == 3:
        T = f32(np.tan(f32(3.1415927) * f / fs))
        K = one / T
        G = one / (K * K + one + s2 * K)
        c = (G, two * G, G, one, two * G * (one - K * K), G * (K * K + one - s2 * K))
    elif kind == 4:
        T = f32(np.tan(f32(3.1415927) * f / fs))
        H = one / (T * T + one + s2 * T)
        c = (H, -two * H, H, one, -two * H * (one - T * T), H * (T * T + one - s2 * T))
    elif kind == 5:
        c = (alpha, f32(0), -alpha, one + alpha, -two * cw, one - alpha)
    else:
        c = (one, -two * cw, one, one + alpha, -two * cw, one - alpha)
    B0, B1, B2, A0, A1, A2 = [f32(v) for v in c]
    return [float(B0 / A0), float(B1 / A0), float(B2 / A0), float(A1 / A0), float(A2 / A0)]


def cookbook(kind, fs, f, gain, q):
    """The exact shapes in double precision, shelf slope 1, Butterworth Q, with the design's amplitude
    A (its bit-level power is checked against 10^(gain/40) on its own)."""
    A = float(fast_amplitude(gain))
    w = 2 * np.pi * f / fs
    cw, sw = np.cos(w), np.sin(w)
    if kind in (3, 4):
        q = 1 / np.sqrt(2)
    alpha = sw / (2 * q)
    R = np.sqrt(2) * sw * np.sqrt(A) if kind in (0, 2) else 2 * np.sqrt(A) * alpha
    if kind in (0, 7):
        b = [A * ((A + 1) - (A - 1) * cw + R), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - R)]
        a = [(A + 1) + (A - 1) * cw + R, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - R]
    elif kind in (2, 8):
        b = [A * ((A + 1) + (A - 1) * cw + R), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - R)]
        a = [(A + 1) - (A - 1) * cw + R, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - R]
    elif kind == 1:
        b, a = [1 + alpha * A, -2 * cw, 1 - alpha * A], [1 + alpha / A, -2 * cw, 1 - alpha / A]
    elif kind == 3:
        b, a = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == 4:
        b, a = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == 5:
        b, a = [alpha, 0, -alpha], [1 + alpha, -2 * cw, 1 - alpha]
    else:
        b, a = [1, -2 * cw, 1], [1 + alpha, -2 * cw, 1 - alpha]
    return b, a


CASES = [(k, fs, f, g, q) for k in range(9) for (fs, f, g, q) in
         [(48000, 1000, 6, 0.707), (44100, 120, -12, 2.0), (48000, 9000, 3.5, 0.5), (32000, 60, 15, 4.0)]]


def main(path):
    # The bit-level power: within 0.03 dB of 10^(gain/40) over the gains a design takes.
    for gain in np.linspace(-96, 96, 1921):
        err = abs(20 * np.log10(float(fast_amplitude(gain))) - gain / 2)
        if err > 0.03:
            sys.exit("power at %g dB: %.4f dB off" % (gain, err))
    out = bytearray()
    for kind, fs, f, g, q in CASES:
        c = design(kind, fs, f, g, q)
        ww = np.linspace(0.01, 0.99 * np.pi * 0.9, 256)
        _, h = signal.freqz([c[0], c[1], c[2]], [1, c[3], c[4]], worN=ww)
        b, a = cookbook(kind, fs, f, g, q)
        _, he = signal.freqz(b, a, worN=ww)
        err = np.max(np.abs(20 * np.log10(np.abs(h)) - 20 * np.log10(np.abs(he))))
        if err > 0.05:
            sys.exit("type %d fs %d f %g: %.4f dB from the cookbook" % (kind, fs, f, err))
        fields = {"type": [kind], "fs": [fs], "freq": [f], "gain": [g], "q": [q], "coefs": c}
        name = ("type %d fs %d f %g g %g q %g" % (kind, fs, f, g, q)).encode()
        out += struct.pack("<I", len(name)) + name + struct.pack("<I", len(fields))
        for k, v in fields.items():
            kb = k.encode()
            out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)
    with open(path, "wb") as fh:
        fh.write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1])
