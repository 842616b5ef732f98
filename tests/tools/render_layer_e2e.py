#!/usr/bin/python3
"""A layer container's crossfade of two looping sines over game parameter "Blend", rendered while
"Blend" ramps.

usage: render_layer_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

300 Hz follows the fade curve (0, 1) (50, 1) (100, 0) and 700 Hz (0, 0, Constant) (50, 0) (100, 1).
Blend is 20 before the first buffer and ramps linearly to 100 over 2000 ms from 1 s. Per 512-frame
window the amplitude of each frequency (a least-squares fit of both sines) must be the curve applied
to the ramp, within 0.5 dB wherever the expected level is above -40 dB of full level (a voice moves
its gain linearly across each buffer, so a window holds the mean of the two ends). With continuous
validation 700 Hz is not playing until Blend enters its range at 50: it starts there (within one
buffer of the crossing), in the phase of a sine started at that buffer. Without it, 700 Hz plays
from frame 0, silent, and rises without a fade-in in the phase of a sine started at frame 0.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_left, result, run

RATE = 48000
BUFFER = 512
SECONDS = "3.5"
RAMP_BUFFER = 94  # a time of 1 s is before buffer ceil(93.75)
RAMP_BUFFERS = 200  # 2000 ms at 10 ms per buffer tick
START, END = 20.0, 100.0
FLOOR_DB = -40.0
TOLERANCE_DB = 0.5
FREQS = (300.0, 700.0)


def blend_at_buffer_end(k):
    if k < RAMP_BUFFER:
        return START
    return START + (END - START) * min(1.0, (k - RAMP_BUFFER + 1) / float(RAMP_BUFFERS))


def curve(points, x):
    """The fade curves: linear between points, a Constant point holding its value to the next."""
    for (x0, y0, interp), (x1, y1, _) in zip(points, points[1:]):
        if x0 <= x <= x1:
            if interp == "constant" and x < x1:
                return y0
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return points[0][1] if x < points[0][0] else points[-1][1]


CURVES = (
    [(0.0, 1.0, "linear"), (50.0, 1.0, "linear"), (100.0, 0.0, "linear")],
    [(0.0, 0.0, "constant"), (50.0, 0.0, "linear"), (100.0, 1.0, "linear")],
)


def fit(x, first_frame):
    """Amplitude and phase (of a sine from frame 0) of each frequency in the window."""
    n = first_frame + np.arange(x.shape[0])
    cols = []
    for f in FREQS:
        cols += [np.sin(2 * np.pi * f * n / RATE), np.cos(2 * np.pi * f * n / RATE)]
    c, *_ = np.linalg.lstsq(np.stack(cols, 1), x, rcond=None)
    return [(np.hypot(c[2 * i], c[2 * i + 1]), np.arctan2(c[2 * i + 1], c[2 * i])) for i in range(len(FREQS))]


def phase_diff(a, b):
    return abs((a - b + np.pi) % (2 * np.pi) - np.pi)


def measure(path):
    left = read_left(path)
    windows = left.shape[0] // BUFFER
    return [fit(left[k * BUFFER:(k + 1) * BUFFER], k * BUFFER) for k in range(windows)]


def expected_gain(i, k):
    g1 = curve(CURVES[i], blend_at_buffer_end(k))
    g0 = curve(CURVES[i], blend_at_buffer_end(k - 1)) if k > 0 else g1
    return 0.5 * (g0 + g1)


def compare(name, fits, full, skip):
    compared = 0
    worst = 0.0
    for k, per in enumerate(fits):
        for i, (amp, _) in enumerate(per):
            want = expected_gain(i, k) * full
            if (i, k) in skip or want <= 0 or 20 * np.log10(want / full) < FLOOR_DB:
                continue
            err = 20 * np.log10(max(amp, 1e-9) / want)
            worst = max(worst, abs(err))
            compared += 1
            check(abs(err) <= TOLERANCE_DB, "%s: window %d, %d Hz at %.2f dB of full, the curve gives %.2f dB"
                  % (name, k, FREQS[i], 20 * np.log10(max(amp, 1e-9) / full), 20 * np.log10(want / full)))
    print("%s: %d windows within %.3f dB of the curves over the ramp" % (name, compared, worst))
    return compared


def onset(fits, i, full):
    for k, per in enumerate(fits):
        if 20 * np.log10(max(per[i][0], 1e-9) / full) > FLOOR_DB:
            return k
    return None


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "layer_bankgen")

    def render_to(name, event):
        out = os.path.join(workdir, name)
        args = ["--banks", banks, "--load", "Init.bnk", "--load", "Layer.bnk", "--rtpc", "Blend=20", "--post", event,
                "--rtpc", "Blend=100@1~2000", "--seconds", SECONDS, "--out", out]
        p = run(emulator, render, args)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (name, p.returncode, p.stderr.strip()))
        return out if p.returncode == 0 else None

    continuous = render_to("continuous.wav", "Play")
    free = render_to("free.wav", "PlayFree")
    if not (continuous and free):
        return result()

    # Full level: 300 Hz before the ramp, where its curve gives 1.
    cfits = measure(continuous)
    full = np.mean([cfits[k][0][0] for k in range(5, RAMP_BUFFER)])
    check(abs(20 * np.log10(full / 0.5)) < 3.5, "full level is near the medium's (%.2f dB)" % (20 * np.log10(full / 0.5)))
    first_model = next(k for k in range(len(cfits)) if expected_gain(1, k) > 0 and
                       20 * np.log10(expected_gain(1, k)) > FLOOR_DB)
    crossing = next(k for k in range(len(cfits)) if blend_at_buffer_end(k) >= 50.0)

    # Continuous validation: 700 Hz silent until the crossing, then on the curve.
    got = onset(cfits, 1, full)
    check(got is not None and abs(got - first_model) <= 1,
          "continuous: 700 Hz is heard from window %s, the curve from %d" % (got, first_model))
    check(all(20 * np.log10(max(cfits[k][1][0], 1e-9) / full) < -60 for k in range(crossing - 1)),
          "continuous: 700 Hz is silent before the crossing at window %d" % crossing)
    # The window it starts in holds its fade-in.
    compared = compare("continuous", cfits, full, {(1, k) for k in range(crossing - 1, crossing + 2)})
    check(compared > 300, "continuous: %d windows compared" % compared)
    late = cfits[-10:]
    candidates = [k * BUFFER for k in range(crossing - 1, crossing + 3)]
    starts = [s for s in candidates
              if all(phase_diff(per[1][1], -2 * np.pi * 700.0 * s / RATE) < 0.15 for per in late)]
    check(len(starts) >= 1, "continuous: 700 Hz is in the phase of a sine started within a buffer of the crossing")

    # Without it: 700 Hz from frame 0, muted until its curve rises, in phase with frame 0.
    ffits = measure(free)
    got = onset(ffits, 1, full)
    check(got is not None and abs(got - first_model) <= 1,
          "free: 700 Hz is heard from window %s, the curve from %d" % (got, first_model))
    compared = compare("free", ffits, full, set())
    check(compared > 300, "free: %d windows compared" % compared)
    check(all(phase_diff(per[1][1], 0.0) < 0.15 for per in ffits[first_model + 2:]),
          "free: 700 Hz keeps the phase of a sine started at frame 0")
    return result()


if __name__ == "__main__":
    sys.exit(main())
