#!/usr/bin/python3
"""Reference vectors for the ZevedUvu synthesizer: a per-sample model in single precision of its two
oscillators (phase, frequency modulation by oscillator 2, pulse-width warp, table reading), their
mix or ring combination, the white noise and the level glides over one buffer. Oversampled cases
give the combined stream at four times the rate (the test filters it down itself); the others give
the output. Parameters may change after the first buffer, which then glides over the second.
"""
import struct
import sys

import numpy as np

# The wave tables are the tone generator's.
from tone_generator_reference import TABLES

F = np.float32
RATE = 48000
MULT = 6364136223846793005
MASK64 = (1 << 64) - 1


def first_draw(state=1):
    """The first Random() of the test host's global context from its state."""
    s = (state * MULT + 1) & MASK64
    return s >> 33


def level(db):
    db = min(max(db, -96.0), 24.0)
    return F(np.exp2(F(db) * F(0.1660964)))


def ratio(cents):
    c = min(max(cents, -3600), 3600)
    return F(np.exp2(F(c) * F(0.00083333335)))


def frac(x):
    r = F(x - F(np.floor(x)))
    return r if r < 1 else F(0)


class Ramp:
    def __init__(self, v):
        self.cur, self.tgt, self.step = F(v), F(v), F(0)

    def set(self, v, count):
        v = F(v)
        if v != self.tgt:
            self.tgt = v
            self.step = F((self.tgt - self.cur) / F(count))

    def at(self, i):
        return F(self.cur + F(i + 1) * self.step)

    def done(self):
        self.cur, self.step = self.tgt, F(0)


DEFAULTS = dict(freqmode=0, base=440.0, opmode=0, out=0.0, noise=0, noisedb=-96.0, fm=0.0, over=0,
                w1=0, inv1=0, t1=0, l1=0.0, pwm1=50.0, w2=0, inv2=0, t2=0, l2=0.0, pwm2=50.0)


class Synth:
    def __init__(self, p, note):
        self.over = p["over"]
        self.r = F(4 * RATE if self.over else RATE)
        self.inv_r = F(F(1) / self.r)
        self.note = note
        self.phase = [F(0), F(0)]
        self.trans = [Ramp(ratio(p["t1"])), Ramp(ratio(p["t2"]))]
        self.lev = [Ramp(level(p["l1"])), Ramp(level(p["l2"]))]
        self.pwm = [Ramp(p["pwm1"]), Ramp(p["pwm2"])]
        self.fm = Ramp(p["fm"])
        self.ln = Ramp(level(p["noisedb"]))
        self.lo = Ramp(level(p["out"]))
        self.lcg = first_draw()

    def base(self, p):
        if p["freqmode"] == 0:
            f = F(min(max(p["base"], 8.0), 20000.0))
        else:
            f = F(F(np.exp2(F(F(self.note) * F(0.083333336)) - F(5.75))) * F(440))
            f = max(f, F(8))
        fmax = F(min(RATE / 2, 20000))
        return F(fmax - 1) if f >= fmax else f

    def osc(self, k, p, n, base, mod):
        w = p["w%d" % (k + 1)]
        inv = bool(p["inv%d" % (k + 1)])
        if w == 3:
            inv = not inv
        T = TABLES[w]
        tr, pw, fm = self.trans[k], self.pwm[k], self.fm
        use_fm = k == 0 and (fm.cur != 0 or fm.tgt != 0)
        use_pwm = pw.cur != 50 or pw.tgt != 50
        fq = np.array([F(base * tr.at(i)) for i in range(n)], dtype=F)
        # Four lanes from the group's phase plus the frequencies of the lanes before each.
        phs = np.zeros(n, dtype=F)
        P = self.phase[k]
        for g in range(0, n, 4):
            s = F(0)
            for j in range(min(4, n - g)):
                phs[g + j] = frac(F(P + F(s * self.inv_r)))
                s = F(s + fq[g + j])
            P = frac(F(P + F(s * self.inv_r)))
        self.phase[k] = P
        out = np.zeros(n, dtype=F)
        for i in range(n):
            f = fq[i]
            q = phs[i]
            if use_fm:
                q = frac(F(q + F(F(fm.at(i) * F(0.2)) * F(F(F(20000) - f) * self.inv_r)) * mod[i]))
            if use_pwm:
                d = F(pw.at(i) * F(0.01))
                q = F(F(0.5) * q / d) if q < d else F(F(0.5) + F(F(0.5) * F(q - d)) / F(F(1) - d))
                if q >= 1:
                    q = F(0)
            x = F(q * F(512))
            j = int(x)
            t = F(x - F(j))
            a = T[j & 511]
            v = F(a + F(t * F(T[(j + 1) & 511] - a)))
            out[i] = -v if inv else v
        return out

    def white(self, n):
        out = np.zeros(n, dtype=F)
        for i in range(n):
            self.lcg = (self.lcg * 214013 + 2531011) & 0xFFFFFFFF
            s = self.lcg - (1 << 32) if self.lcg >= (1 << 31) else self.lcg
            out[i] = F(F(s) * F(2.3283064e-10))
        return out

    def buffer(self, p, N):
        n = 4 * N if self.over else N
        for k, (t, l, w) in enumerate((("t1", "l1", "pwm1"), ("t2", "l2", "pwm2"))):
            self.trans[k].set(ratio(p[t]), n)
            self.lev[k].set(level(p[l]), n)
            self.pwm[k].set(p[w], n)
        self.fm.set(p["fm"], n)
        self.ln.set(level(p["noisedb"]), N)
        self.lo.set(level(p["out"]), N)
        base = self.base(p)
        o2 = self.osc(1, p, n, base, None)
        o1 = self.osc(0, p, n, base, o2)
        L1, L2 = self.lev
        c = np.zeros(n, dtype=F)
        for i in range(n):
            if p["opmode"] == 0:
                c[i] = F(F(o1[i] * L1.at(i)) + F(o2[i] * L2.at(i)))
            else:
                c[i] = F(F(F(L1.at(i) * L2.at(i)) * o1[i]) * o2[i])
        if self.over:
            res = c  # filtered down by the test
        else:
            res = c.copy()
            if self.ln.cur > F(1.6e-05) or self.ln.step > F(1.6e-05):
                w = self.white(N)
                for i in range(N):
                    res[i] = F(F(F(w[i] * self.ln.at(i)) + res[i]) * self.lo.at(i))
            else:
                for i in range(N):
                    res[i] = F(res[i] * self.lo.at(i))
        for r in self.trans + self.lev + self.pwm + [self.fm, self.ln, self.lo]:
            r.done()
        return res


def case(frames, buffers, note=0, change=None, **kw):
    p = dict(DEFAULTS)
    p.update(kw)
    return dict(p=p, frames=frames, buffers=buffers, note=note, change=change or {})


CASES = {
    "two_sines_mix": case(256, 3),
    "saw_square_transposed": case(160, 3, w1=3, w2=2, t1=1200, t2=-700, l2=-6.0),
    "saw_inverted_ring": case(128, 3, w1=3, inv1=1, w2=1, opmode=1, base=220.0),
    "fm_and_widths": case(100, 4, w1=0, w2=3, fm=40.0, pwm1=25.0, pwm2=70.0, base=330.0),
    "glides": case(112, 3, change=dict(l1=-12.0, t1=700, pwm1=10.0, fm=60.0, out=-6.0, base=500.0), w2=2),
    "white_noise": case(96, 3, noisedb=-6.0, l1=-96.0, l2=-96.0, out=-3.0),
    "noise_fades_in": case(80, 3, change=dict(noisedb=0.0), l2=-20.0),
    "note_69": case(64, 2, freqmode=1, note=69),
    "odd_frames": case(37, 5, w1=2, w2=3, fm=15.0, pwm1=60.0),
    "full_width_and_fm": case(90, 3, w2=3, fm=100.0, pwm1=100.0, pwm2=0.0, base=2000.0),
    "oversampled_fm": case(64, 3, over=1, w1=3, w2=0, fm=20.0, pwm2=30.0, base=1000.0),
    "oversampled_glide": case(52, 3, over=1, w1=2, change=dict(l1=-20.0, t2=1200, fm=10.0)),
    # A group of four advancing the phase by more than a whole cycle (up to 10 cycles at 3 octaves up),
    # and a glide from below one cycle per group to above two.
    "cycles_per_group": case(60, 3, w1=3, w2=1, base=15000.0, t1=1200, t2=3600, fm=25.0),
    "glide_past_two_cycles": case(68, 3, w1=2, base=9000.0, change=dict(t1=2400, t2=1900)),
}

KEYS = list(DEFAULTS.keys())


def main(path):
    out = bytearray()
    for name, c in CASES.items():
        p0 = c["p"]
        p1 = dict(p0)
        p1.update(c["change"])
        s = Synth(p0, c["note"])
        xs = [s.buffer(p0 if b == 0 else p1, c["frames"]) for b in range(c["buffers"])]
        x = np.concatenate(xs)
        assert np.all(np.isfinite(x)), name
        fields = {k: [float(p0[k])] for k in KEYS}
        for k in KEYS:
            fields["next_" + k] = [float(p1[k])]
        fields["frames"] = [float(c["frames"])]
        fields["buffers"] = [float(c["buffers"])]
        fields["note"] = [float(c["note"])]
        fields["x"] = [float(v) for v in x]
        nb = name.encode()
        out += struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
        for k, v in fields.items():
            kb = k.encode()
            out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
