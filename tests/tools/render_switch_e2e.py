#!/usr/bin/python3
"""A continuous switch container rendered end to end.

usage: render_switch_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

The bank (contplay_bankgen, Switch.bnk) holds a continuous switch container on the switch group
"Surface": Grass plays a looping 300 Hz sine that stops with a 200 ms linear fade-out on a change,
Gravel a looping 500 Hz sine that fades in linearly over 300 ms. Rendered with
--switch Surface=Grass --switch Surface=Gravel@1 (512-frame buffers at 48 kHz): 300 Hz alone until
the buffer of 1 s, then both fades from that buffer on (a fade tick counts as 10 whole ms, so 200 ms
and 300 ms last 20 and 30 buffers), then 500 Hz alone. Per buffer the two amplitudes (least squares)
follow the linear ramps within 1 % of full scale.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_left, result, run

RATE = 48000
BUFFER = 512
A = 0.5 * np.sqrt(0.5)


def amplitudes(seg, start):
    n = np.arange(start, start + len(seg))
    m = np.stack([np.sin(2 * np.pi * 300 * n / RATE), np.cos(2 * np.pi * 300 * n / RATE),
                  np.sin(2 * np.pi * 500 * n / RATE), np.cos(2 * np.pi * 500 * n / RATE)], 1)
    c, *_ = np.linalg.lstsq(m, seg, rcond=None)
    return np.hypot(c[0], c[1]), np.hypot(c[2], c[3])


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "contplay_bankgen")
    out = os.path.join(workdir, "surface.wav")
    p = run(emulator, render, ["--banks", banks, "--load", "Init.bnk", "--load", "Switch.bnk",
                               "--post", "PlaySurface", "--switch", "Surface=Grass",
                               "--switch", "Surface=Gravel@1", "--seconds", "2", "--out", out])
    check(p.returncode == 0, "render: exit 0 (%d: %s)" % (p.returncode, p.stderr.strip()))
    if p.returncode != 0:
        return 1
    x = read_left(out)

    change = -(-RATE // BUFFER) * BUFFER  # the first buffer at or after 1 s
    tick_ms = 1000 * BUFFER // RATE
    fade_out = -(-200 // tick_ms) * BUFFER
    fade_in = -(-300 // tick_ms) * BUFFER
    worst = 0.0
    for s in range(0, len(x) - BUFFER + 1, BUFFER):
        a3, a5 = amplitudes(x[s:s + BUFFER], s)
        t = np.arange(s, s + BUFFER) - change
        e3 = A * np.mean(np.clip(1 - t / fade_out, 0, 1))
        e5 = A * np.mean(np.clip(t / fade_in, 0, 1))
        worst = max(worst, abs(a3 - e3) / A, abs(a5 - e5) / A)
    check(worst < 0.01, "the two sines follow the package change's fades within 1 %% (%.4f)" % worst)
    a3, a5 = amplitudes(x[change - BUFFER:change], change - BUFFER)
    check(abs(a3 - A) < 1e-3 and a5 < 1e-3, "Grass alone until the change")
    end = change + fade_in + BUFFER
    a3, a5 = amplitudes(x[end:end + 4 * BUFFER], end)
    check(a3 < 1e-3 and abs(a5 - A) < 1e-3, "Gravel alone after its fade-in")
    print("switch change at frame %d: fades within %.4f of the ramps" % (change, worst))
    return result()


if __name__ == "__main__":
    sys.exit(main())
