#!/usr/bin/python3
"""A model of the block LFO, written from its description: set-up (smoothing coefficients in double,
phase step, initial phase), then sections between phase boundaries where every sample first advances
the phase and the amplitude, then evaluates the section's waveform; the unipolar values the modulator
writes. Arithmetic is float32, in the order the description gives, so that the engine's results match
closely.

As a program it writes one case per row (fields: params = waveform, smoothing, pwm, block, phase
degrees, seed; out = the values) in the reference-vector format of tests/support/ZuTestReferenceVectors.h.
"""
import math
import struct
import sys

import numpy as np

f32 = np.float32
SR = 48000
TWO_PI = f32(6.2831855)
MULT = 6364136223846793005
MASK = (1 << 64) - 1


def setup(wave, freq, smooth, degrees, seed):
    st = {}
    if smooth == 0:
        st['b0'], st['a1'] = f32(1), f32(0)
    else:
        m = min(float(freq), float(SR))
        e = math.exp(-float(f32(smooth)) * math.log(0.5 * SR / m))
        w = (SR * math.pi * e) / SR
        b = 2.0 - math.cos(w)
        a1 = math.sqrt(b * b - 1.0) - b
        st['a1'], st['b0'] = f32(a1), f32(a1 + 1.0)
    st['y'] = f32(0)
    d = f32(1) if freq >= SR else f32(f32(freq) / f32(SR))
    if wave == 0:
        d = f32(d * TWO_PI)
    st['d'] = d
    P = TWO_PI if wave == 0 else f32(1)
    p = f32(f32(f32(degrees) * f32(0.0027777778)) * P)
    if wave == 1:
        p = f32(p + f32(0.25))
    if wave == 3:
        p = f32(p + f32(0.5))
    if p < 0:
        p = f32(p + P)
    if p >= P:
        p = f32(p - P)
    st['seed'] = 0
    if wave == 5:
        st['seed'] = (seed * MULT + 1) & MASK
    else:
        p = f32(math.fmod(float(p), 1.0 if wave in (1, 3) else float(P)))
    st['phase'] = p
    st['wave'] = wave
    return st


def sin_poly(x):
    x2 = f32(x * x)
    inner = f32(f32(0.008306325) - f32(f32(0.00018363654) * x2))
    return f32(x * f32(f32(0.9999966) + f32(x2 * f32(f32(-0.16664828) + f32(x2 * inner)))))


def boundaries(wave, pwm):
    if wave == 0:
        return [f32(1.5707964), f32(3.1415927), f32(4.712389), f32(6.2831855)]
    if wave == 1:
        return [f32(0.5), f32(1)]
    if wave == 2:
        return [f32(pwm), f32(1)]
    return [f32(1)]


def produce(st, frames, amp, prev, pwm):
    wave = st['wave']
    P = TWO_PI if wave == 0 else f32(1)
    inc = st['d'] if st['d'] > f32(1e-8) else f32(1e-8)
    inv = f32(f32(1) / inc)
    da = f32(f32(f32(amp) - f32(prev)) / f32(frames))
    a = f32(prev)
    phase = st['phase']
    y = st['y']
    b0, a1 = st['b0'], st['a1']
    seed = st['seed']
    out = []
    pwm = f32(pwm)

    def filt(x):
        nonlocal y
        y = f32(f32(b0 * x) - f32(a1 * y))
        return y

    while len(out) < frames:
        if phase >= P:
            phase = f32(phase - P)
        bs = boundaries(wave, pwm)
        sec = next(i for i, b in enumerate(bs) if phase < b)
        b = bs[sec]
        fn = math.ceil(float(f32(f32(b - phase) * inv)))
        left = frames - len(out)
        n = left if fn >= left else (1 if fn < 1 else int(fn))
        r = f32(((seed >> 32) >> 1)) * f32(4.656613e-10)
        for _ in range(n):
            phase = f32(phase + inc)
            a = f32(a + da)
            if wave == 0:
                if sec == 0:
                    s = sin_poly(phase)
                elif sec == 1:
                    s = sin_poly(f32(f32(3.1415927) - phase))
                elif sec == 2:
                    s = f32(sin_poly(f32(phase - f32(3.1415927))) * f32(-1))
                else:
                    s = f32(sin_poly(f32(f32(6.2831855) - phase)) * f32(-1))
                out.append(f32(f32(f32(f32(0.5) * s) + f32(0.5)) * a))
            elif wave == 1:
                x = f32(f32(2) * phase) if sec == 0 else f32(f32(2) - f32(f32(2) * phase))
                out.append(f32(filt(x) * a))
            elif wave == 2:
                out.append(filt(a if sec == 0 else f32(0)))
            elif wave == 3:
                out.append(filt(f32(a * phase)))
            elif wave == 4:
                out.append(filt(f32(a * f32(f32(1) - phase))))
            else:
                out.append(filt(f32(a * r)))
        if phase >= P:
            if wave == 5:
                seed = (seed * MULT + 1) & MASK
            phase = f32(phase - P)
    if st['d'] != 0:
        if wave != 5:
            phase = f32(math.fmod(float(phase), float(P)))
        st['phase'] = phase
        st['y'] = y
        st['seed'] = seed
        st['d'] = inc
    return out


def amps(j):
    return 0.3 + 0.1 * (j % 5)


def run(wave, smooth, pwm, block, degrees, seed, total=512, freq=375.0):
    st = setup(wave, freq, f32(smooth), degrees, seed)
    out = []
    j = 0
    while len(out) < total:
        n = min(block, total - len(out))
        out += produce(st, n, f32(amps(j + 1)), f32(amps(j)), pwm)
        j += 1
    return out


def cases():
    rows = []
    for wave in range(6):
        for smooth in (0.0, 0.5):
            for pwm in ((0.0, 0.3, 1.0) if wave == 2 else (0.3,)):
                for block in (512, 7):
                    rows.append((wave, smooth, pwm, block, 30.0, 12345))
    return rows


def main(path):
    with open(path, 'wb') as f:
        for i, (wave, smooth, pwm, block, deg, seed) in enumerate(cases()):
            name = ('case%d' % i).encode()
            f.write(struct.pack('<I', len(name)) + name)
            fields = {'params': [wave, smooth, pwm, block, deg, seed], 'out': [float(v) for v in run(wave, smooth, pwm, block, deg, seed)]}
            f.write(struct.pack('<I', len(fields)))
            for k, v in fields.items():
                kb = k.encode()
                f.write(struct.pack('<I', len(kb)) + kb + struct.pack('<I', len(v)) + struct.pack('<%dd' % len(v), *v))


if __name__ == '__main__':
    main(sys.argv[1])
