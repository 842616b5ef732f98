#!/usr/bin/python3
"""Reference vectors for the tone generator: a per-sample model of its table readers, filters,
envelopes, sweeps and noise generators. The table index and fraction, the envelope and the noise run
in single precision as the source does; the filters in double. Each model is checked here against
its own description: the analytic signal's frequency of a sweep (scipy.signal.hilbert), the band
limit of the oversampled square, and the pink noise's slope of -3 dB per octave.
"""
import math
import struct
import sys

import numpy as np
from scipy import signal

F = np.float32
RATE = 48000
MULT = 6364136223846793005
MASK64 = (1 << 64) - 1
G = 10.0 ** (-0.1 / 20.0)


def tables():
    n = np.arange(512, dtype=np.float64)
    w = 2.0 * np.pi * n / 512
    scale = lambda t: t * (G / np.max(np.abs(t)))
    return [
        (G * np.sin(w)).astype(F),
        scale(sum(np.cos(k * w) / (k * k) for k in range(1, 16, 2))).astype(F),
        scale(sum(np.sin(k * w) / k for k in range(1, 16, 2))).astype(F),
        scale(sum(np.sin(k * w) / k for k in range(1, 16))).astype(F),
    ]


TABLES = tables()


def db_to_lin(db):
    return float(F(2.0) ** (F(db) * F(0.1660964)))


def lp_coefs(cutoff, rate):
    q = 1.0 / math.tan(math.pi * cutoff / rate)
    s2 = 1.4142135
    b0 = 1.0 / (1.0 + s2 * q + q * q)
    return [b0, 2 * b0, b0, b0 * (2 - 2 * q * q), b0 * (1 - s2 * q + q * q)]


def seed_after(state):
    """The noise seed when the engine's generator is at state: CreateRNG advances it once, the new
    generator's first draw advances again and keeps the top 31 bits."""
    s1 = (state * MULT + 1) & MASK64
    s2 = (s1 * MULT + 1) & MASK64
    return (s2 >> 32) >> 1


def limit(f, fmax):
    if not (f >= 0.001):
        return 0.001
    return fmax - 1.0 if f >= fmax else f


def lengths(c):
    A = D = S = R = 0
    if c["mode"] == 1:
        A, D, S, R = (int(F(c[k]) * F(RATE)) for k in ("a", "d", "s", "r"))
        n = A + D + S + R
        A, D, R = max(A, 1), max(D, 1), max(R, 1)
        L = db_to_lin(c["sdb"])
        inc = [F(1.0) / F(A), (F(L) - F(1.0)) / F(D), F(0.0), F(-L) / F(R)]
        env0 = 0.0
    elif c["loops"] == 1:
        A = R = int(F(0.005) * F(RATE))
        S = int(F(c["fix"]) * F(RATE))
        n = A + S + R
        inc = [F(1.0) / F(A), F(0), F(0), F(-1.0) / F(R)]
        env0 = 0.0
    else:
        S = int(F(c["fix"]) * F(RATE))
        n = S
        inc = [F(0)] * 4
        env0 = 1.0
    return [A, D, S, R], n, inc, env0


def model(c, count):
    dur, n_iter, inc, env0 = lengths(c)
    fmax = min(0.5 * RATE, 20000.0)
    f = limit(c["f1"], fmax)
    f2 = limit(c["f2"], fmax) if c["sweep"] else f
    typ = c["type"]
    over = typ in (1, 2, 3)
    rate = 4.0 * RATE if over else float(RATE)
    table = TABLES[typ] if typ <= 3 else None
    coefs = lp_coefs(0.375 * RATE, 4.0 * RATE)
    mem = [[0.0] * 4 for _ in range(3)]
    k, frac = 0, F(0.0)
    env, seg, segc = F(env0), 0, 0
    seed = c.get("seed", 0)
    rows = [F(0.0)] * 30
    run, ind = F(0.0), 0
    it = 0
    gain = F(db_to_lin(c["gain"]))
    out, freqs = [], []
    scale = F(512.0) / F(rate)
    inv_n = 1.0 / n_iter if n_iter else 0.0

    def nxt(s):
        return (s * 196314165 + 907633515) & 0xFFFFFFFF

    def unit(s):
        return F(np.int32(np.uint32(s))) * F(4.656612873e-10)

    for _ in range(count):
        v = F(0.0)
        if typ <= 3:
            ff = F(f)
            if c["sweep"]:
                x = F(it * inv_n)
                ff2 = F(f2)
                if c["kind"] == 0:
                    ff = F(f) + (ff2 - F(f)) * x
                elif f2 > f:
                    ff = F(f) + (ff2 - F(f)) * (x * x)
                else:
                    ff = F(f) + (ff2 - F(f)) * F(math.sqrt(float(x)))
            freqs.append(float(ff))
            incr = F(ff * scale)
            ii = int(incr)
            fi = F(incr - F(ii))
            for _sub in range(4 if over else 1):
                a = table[k]
                v = F(a + frac * (table[(k + 1) & 511] - a))
                frac = F(frac + fi)
                k += ii
                if frac > 1.0:
                    k += 1
                    frac = F(frac - F(1.0))
                k &= 511
                if over:
                    y = float(v)
                    for m in mem:
                        x0 = y
                        y = coefs[0] * x0 + coefs[1] * m[0] + coefs[2] * m[1] - coefs[3] * m[2] - coefs[4] * m[3]
                        m[1], m[0], m[3], m[2] = m[0], x0, m[2], y
                    v = y
        # Envelope.
        if seg < 4 and segc >= dur[seg]:
            seg += 1
            segc = 0
        if seg < 4:
            env = F(env + inc[seg])
        segc += 1
        if typ <= 3:
            out.append(float(env) * float(v) * float(gain))
        elif typ == 4:
            seed = nxt(seed)
            out.append(float(F(F(unit(seed) * env) * gain)))
        else:
            ind = (ind + 1) & 0x3FFFFFFF
            if ind:
                z = (ind & -ind).bit_length() - 1
                seed = nxt(seed)
                u = unit(seed)
                run = F(F(run - rows[z]) + u)
                rows[z] = u
            seed = nxt(seed)
            w = unit(seed)
            y = F(F(F(F(w + run) * F(0.12903225)) * env) * gain)
            out.append(float(min(1.0, max(-1.0, y))))
        it += 1
        if it >= n_iter:
            it, seg, segc = 0, 0, 0
            env = F(env0)
    return np.array(out), np.array(freqs), n_iter * c["loops"]


def base(**kw):
    c = dict(gain=0.0, f1=440.0, f2=0.0, sweep=0, kind=0, type=0, mode=0, fix=1.0, a=0.0, d=0.0, s=0.0,
             sdb=0.0, r=0.0, loops=1, state=0, count=4096)
    c.update(kw)
    return c


CASES = {
    "sine_default": base(count=2048),
    "sine_looped": base(loops=3, f1=1234.5, count=2048),
    "square_1k": base(type=2, f1=1000.0, loops=2, fix=0.25, count=8192),
    "triangle_lin_down": base(type=1, f1=2000.0, f2=200.0, sweep=1, kind=0, fix=0.05, count=2400 + 480),
    "saw_log_up": base(type=3, f1=100.0, f2=1000.0, sweep=1, kind=1, fix=0.1, loops=2, count=9600),
    "sine_log_up": base(f1=100.0, f2=1000.0, sweep=1, kind=1, fix=0.1, count=4800),
    "sine_log_down": base(f1=1000.0, f2=100.0, sweep=1, kind=1, fix=0.1, loops=2, count=4800),
    "sine_envelope": base(mode=1, a=0.01, d=0.02, s=0.03, sdb=-6.0, r=0.01, gain=-3.0, count=3360),
    "sine_high_limit": base(f1=30000.0, loops=2, fix=0.02, count=960),
    "white": base(type=4, loops=2, fix=0.1, state=0x0123456789ABCDEF, count=4096),
    "pink": base(type=5, loops=2, fix=2.0, state=0xFEDCBA9876543210, count=65536),
}


def check(name, c, x, freqs):
    if name in ("sine_log_up", "sine_log_down"):
        # The analytic signal's frequency follows the sweep (away from the ends).
        z = signal.hilbert(x[:4800])
        inst = np.diff(np.unwrap(np.angle(z))) * RATE / (2 * np.pi)
        ref = freqs[1:4800]
        sel = slice(400, 4400)
        err = np.median(np.abs(inst[sel] - ref[sel]) / ref[sel])
        assert err < 0.02, (name, err)
        n = lengths(c)[1]
        assert abs(freqs[n // 2] - (325.0 if name == "sine_log_up" else 1000.0 - 900.0 * math.sqrt(0.5))) < 0.5
    if name == "square_1k":
        spec = np.abs(np.fft.rfft(x[2048:2048 + 4800] * np.hanning(4800)))
        f = np.fft.rfftfreq(4800, 1.0 / RATE)
        top = 20 * np.log10(np.max(spec[f > 16500]) / np.max(spec))
        assert top < -35.0, top
    if name == "pink":
        f, p = signal.welch(x, RATE, nperseg=4096)
        sel = (f > 100) & (f < 10000)
        slope = np.polyfit(np.log2(f[sel]), 10 * np.log10(p[sel]), 1)[0]
        assert abs(slope + 3.0) < 0.5, slope
        c["slope"] = slope


def main(path):
    out = bytearray()
    for name, c in CASES.items():
        if c["type"] >= 4:
            c["seed"] = seed_after(c["state"])
        x, freqs, total = model(c, c["count"])
        check(name, c, x, freqs)
        fields = {k: [float(v)] for k, v in c.items() if k not in ("state",)}
        fields["state_lo"] = [float(c["state"] & 0xFFFFFFFF)]
        fields["state_hi"] = [float(c["state"] >> 32)]
        fields["total"] = [float(total)]
        fields["x"] = list(x)
        nb = name.encode()
        out += struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
        for k, v in fields.items():
            kb = k.encode()
            out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *v)
    # The four tables, from their formulas.
    fields = {"sine": list(TABLES[0]), "triangle": list(TABLES[1]), "square": list(TABLES[2]), "sawtooth": list(TABLES[3])}
    nb = b"tables"
    out += struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(fields))
    for k, v in fields.items():
        kb = k.encode()
        out += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)) + struct.pack("<%dd" % len(v), *[float(x) for x in v])
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
