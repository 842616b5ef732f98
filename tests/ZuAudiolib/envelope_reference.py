#!/usr/bin/python3
"""A model of the envelope over one buffer, written from its segment rules: start offset rounded down
to 4 frames, start shift for a non-zero start value, the two attack halves, the decay, the decay that
goes on for P frames after an early release, sustain holding the level reached, the release ramp and
the end; the buffer form's lengths rounded to multiples of 4 and its ramps clamped to [0, 1].

As a program it writes one case per grid point (fields: params = attack, curve, decay, sustain, release,
release frame, offset, start, frames, buffer form; out = per buffer the output, the peak and 1 when
finished, then, for the buffer form, every frame) in the format of tests/support/ZuTestReferenceVectors.h.
"""
import itertools
import math
import struct
import sys

BUFFERS = 6
NO_RELEASE = 0x7FFFFFFF


def r4(n):
    return (n + 2) & ~3


def one_buffer(p, e, frames, prev, buf):
    attack, K, decay, sus, release, rel_frame, offset, S = p
    b = buf is not None
    H = r4(attack // 2) if b else attack // 2
    decay = r4(decay) if b else decay
    release = r4(release) if b else release
    no_attack = H == 0 if b else attack <= 1
    off = offset & ~3
    R = (r4(rel_frame) if b else rel_frame) + off
    f = e - frames if e >= frames else 0
    peak = S
    finished = False
    if S > 0:
        if K >= 1 and S >= K:
            k = H
        elif S >= K or K <= 0:
            k = H + (S - K) * H / (1 - K)
        else:
            k = S * H / K
        k = int(min(k, NO_RELEASE)) if k > 0 else 0
        if b:
            k = r4(k)
        f += k
        R += k
    st = dict(t=f, v=S if f == 0 else prev, peak=peak)
    base, end = f, f + frames

    def fill(seg_end, value):
        stop = min(seg_end, end)
        if st['t'] >= stop:
            return
        if b:
            for i in range(st['t'], stop):
                buf[i - base] = value
        st['t'] = stop

    def ramp(seg_end, step):
        stop = min(seg_end, end)
        if st['t'] >= stop:
            return
        n = stop - st['t']
        v0 = st['v']
        if b:
            for i in range(n):
                buf[st['t'] - base + i] = v0 + i * step
        v1 = v0 + n * step
        if b:
            v1 = min(1.0, max(0.0, v1))
        st['peak'] = max(st['peak'], v0, v1)
        st['v'] = v1
        st['t'] = stop

    if st['t'] < off:
        st['peak'] = max(st['peak'], 0.0)
        fill(off, 0.0)
    a1 = min(off + H, R)
    a2 = min(off + 2 * H, R)
    ramp(a1, 0.0 if no_attack else K / H)
    ramp(a2, 0.0 if no_attack else (1 - K) / H)
    dstep = (sus - 1) / decay if decay else 0.0
    dfull = a2 + decay
    ramp(min(dfull, R), dstep)
    P, Lp, pstep = 0, sus, 0.0
    if R < dfull:
        L = 1.0 if no_attack else ((a2 - a1) + K * ((a1 - off) - (a2 - a1))) / H
        if L > sus:
            need = math.floor((L - sus) / abs(dstep)) if dstep != 0 else 0
            smallest = min(release, dfull - R, need)
            P = int(smallest // 2)
            if b:
                P = r4(P)
            term = P * sus / release if release else 0.0
            if smallest >= 2 and P > 0:
                pstep = (dstep * (a2 - R) - (L - sus) - term) / P
            Lp = sus + term
    if st['t'] < R:
        hold = st['v']
        fill(R, hold)
        st['peak'] = max(st['peak'], hold)
    ramp(R + P, pstep)
    rel_end = R + release
    ramp(rel_end, -Lp / (release - P) if release > P else 0.0)
    if rel_end < end:
        finished = True
        st['peak'] = max(st['peak'], 0.0)
        fill(end, 0.0)
        out = 0.0
    else:
        out = st['v']
    return out, st['peak'], finished


def run(p, frames, form):
    prev = p[7]
    outs, samples = [], []
    for k in range(BUFFERS):
        buf = [0.0] * frames if form else None
        out, peak, fin = one_buffer(p, (k + 1) * frames, frames, prev, buf)
        outs += [out, peak, 1.0 if fin else 0.0]
        if form:
            samples += buf
        prev = out
    return outs + samples


def grid():
    return itertools.product((0, 3, 100, 1000), (0.0, 0.3, 1.0), (0, 700), (0.4,), (0, 600),
                             (300, 1500, NO_RELEASE), (0, 6), (0.0, 0.6), (512, 441), (0, 1))


def main(path):
    with open(path, 'wb') as f:
        for i, (a, c, d, s, r, rf, off, st, frames, form) in enumerate(grid()):
            p = (a, c, d, s, r, rf, off, st)
            name = ('case%d' % i).encode()
            f.write(struct.pack('<I', len(name)) + name)
            fields = {'params': [a, c, d, s, r, rf, off, st, frames, form], 'out': run(p, frames, form)}
            f.write(struct.pack('<I', len(fields)))
            for k, v in fields.items():
                kb = k.encode()
                f.write(struct.pack('<I', len(kb)) + kb + struct.pack('<I', len(v)) + struct.pack('<%dd' % len(v), *v))


if __name__ == '__main__':
    main(sys.argv[1])
