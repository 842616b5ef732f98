#!/usr/bin/python3
"""Modulators through the whole engine: a looping 1 kHz sine whose volume follows a time modulator, and
a looping 500 Hz sine whose pitch follows a 1 Hz triangle LFO.

usage: render_modulators_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

Time: 2 s, one loop, playback not stopped, through the volume curve 0 s -> -40 dB, 2 s -> 0 dB. The
model of the time line: the first buffer does not move it, every later one moves it by 512 frames; the
value is min(2 s, elapsed). Each buffer's RMS in dB must follow the curve over that value (the voice
moving its gain linearly across a buffer), within 0.2 dB, then hold at the level of 0 dB.
LFO: depth 100 %, no attack, control rate: one value per buffer, the oscillator at the buffer's last
frame, started at the middle of its rise; pitch 0 -> 0 cents, 1 -> +1200 cents. The mean frequency
of each 2048-frame window (from the analytic signal's phase) must be 500 x 2^(value) of the model,
within 1 %.
"""
import os
import sys

import numpy as np
from scipy.signal import hilbert

from render_checks import arguments, check, make_banks, read_wav, result, run

RATE = 48000
BUFFER = 512
SECONDS = "4"


def time_values(n):
    """The time modulator's output (seconds) per buffer."""
    out = []
    elapsed = 0
    for k in range(n):
        if k >= 1:
            elapsed += BUFFER
        out.append(min(2 * RATE, elapsed) / RATE)
    return np.array(out)


def lfo_values(n):
    """The triangle LFO's output per buffer: one sample at the trigger, then per buffer frames - 1
    steps and one value."""
    d = np.float32(1.0) / np.float32(RATE)
    phase = 0.25 + float(d)
    out = []
    for k in range(n):
        phase = (phase + float(d) * (BUFFER - 1)) % 1.0
        phase = (phase + float(d)) % 1.0
        out.append(2 * phase if phase < 0.5 else 2 - 2 * phase)
    return np.array(out)


def buffer_db(x):
    power = np.mean(x.reshape(-1, BUFFER) ** 2, axis=1)
    return 10.0 * np.log10(np.maximum(power, 1e-30))


def ramped(full, gains_db):
    g = 10.0 ** (gains_db / 20.0)
    out = np.empty_like(full)
    previous = g[0]
    ramp = np.arange(BUFFER) / float(BUFFER)
    for k in range(len(g)):
        out[k * BUFFER:(k + 1) * BUFFER] = full[k * BUFFER:(k + 1) * BUFFER] * (previous + (g[k] - previous) * ramp)
        previous = g[k]
    return out


def best_lag(errors_by_lag):
    lag = min(errors_by_lag, key=lambda l: errors_by_lag[l][0])
    return lag, errors_by_lag[lag]


def check_time(path):
    _, x, _ = read_wav(path)
    left = x[:, 0]
    n = left.shape[0] // BUFFER
    left = left[:n * BUFFER]
    t = np.arange(left.shape[0])
    ideal = 0.5 * np.cos(2.0 * np.pi * 1000.0 * t / RATE)
    # The full level: the held part after the curve reached 0 dB.
    tail = slice((n - 40) * BUFFER, n * BUFFER)
    scale = np.dot(left[tail], ideal[tail]) / np.dot(ideal[tail], ideal[tail])
    full = ideal * scale
    got = buffer_db(left)
    values = time_values(n)
    results = {}
    for lag in (0, 1, 2):
        v = np.concatenate([np.zeros(lag), values[:n - lag]])
        want = buffer_db(ramped(full, -40.0 + 20.0 * v))
        err = np.abs(got - want)[lag + 1:]
        results[lag] = (float(np.max(err)), want)
    lag, (worst, want) = best_lag(results)
    check(worst <= 0.2, "time modulator: every buffer within 0.2 dB of the model (worst %.3f dB, lag %d)" % (worst, lag))
    check(abs(got[0] - got[-1] + 40.0) < 0.5, "the level starts 40 dB under where it holds (%.2f dB)" % (got[0] - got[-1]))
    held = got[int(2.2 * RATE / BUFFER):]
    check(np.max(held) - np.min(held) < 0.2, "after 2 s the level holds")
    print("time modulator: %d buffers within %.3f dB (lag %d buffers)" % (n, worst, lag))


def check_lfo(path):
    _, x, _ = read_wav(path)
    left = x[:, 0]
    n = left.shape[0] // BUFFER
    left = left[:n * BUFFER]
    phase = np.unwrap(np.angle(hilbert(left)))
    W = 2048
    windows = (n * BUFFER) // W
    values = lfo_values(n)
    results = {}
    for lag in (0, 1, 2):
        v = np.concatenate([np.zeros(lag), values[:n - lag]])
        per_sample = np.repeat(500.0 * 2.0 ** v, BUFFER)
        errs = []
        for w in range(1, windows - 1):
            s, e = w * W, (w + 1) * W
            got = (phase[e - 1] - phase[s]) / (2.0 * np.pi * (e - 1 - s) / RATE)
            want = np.mean(per_sample[s:e - 1])
            errs.append(abs(got / want - 1.0))
        results[lag] = (float(np.max(errs)), None)
    lag, (worst, _) = best_lag(results)
    check(worst <= 0.01, "LFO: every window's frequency within 1 %% of the model (worst %.3f %%, lag %d)"
          % (100.0 * worst, lag))
    print("LFO: %d windows within %.3f %% (lag %d buffers)" % (windows - 2, 100.0 * worst, lag))


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "modulator_bankgen")
    outs = {}
    for event in ("Play", "Wobble"):
        out = os.path.join(workdir, event + ".wav")
        p = run(emulator, render, ["--banks", banks, "--load", "Init.bnk", "--load", "Mod.bnk", "--post", event,
                                   "--seconds", SECONDS, "--out", out])
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (event, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return result()
        outs[event] = out
    check_time(outs["Play"])
    check_lfo(outs["Wobble"])
    return result()


if __name__ == "__main__":
    sys.exit(main())
