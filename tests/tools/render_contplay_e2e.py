#!/usr/bin/python3
"""Continuous sequence containers rendered end to end.

usage: render_contplay_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

The banks (contplay_bankgen) hold continuous sequences of two sines (400 Hz, then 600 Hz, half
scale), each posted once at 0 s and rendered at 48 kHz in 512-frame buffers:
- "PlayCrossFade": 1.5 s items, power cross-fade of 2000 ms: the fade is min(2000, 1500 / 2) = 750 ms,
  so the second starts 36000 frames after the first (its phase says so to the sample), the first
  ends at its own end (72000) and the second plays its 72000 frames. Per buffer of the overlap the
  two amplitudes (least squares on both sines) follow cos and sin of the fade's progress within 1 %
  (the fade runs on buffer ticks, below), and their powers add up to the full power within 1 %.
- "PlayJoined": sample-accurate: the second's first sample follows the first's last one, both
  exact to a few LSB.
- "PlayDelayed": 100 ms delay: silence, then the second from its first sample. The delay counts
  from the start of the buffer in which the first item ended (4800 - 320 frames here).
- "PlayShort": 40 ms items do not cross-fade: the first plays whole at full level, the second starts
  after it (at the next buffer), alone.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_left, result, run

RATE = 48000
BUFFER = 512
A = 0.5 * np.sqrt(0.5)  # a half-scale mono sine on each side of the stereo output
LSB = 1.0 / 32768

def sine(f, n):
    return A * np.sin(2 * np.pi * f * np.arange(n) / RATE)


def amplitudes(seg, start, second_start):
    """Least-squares amplitudes of the 400 Hz item (from 0) and the 600 Hz item (from second_start)."""
    n = np.arange(start, start + len(seg))
    m = np.stack([np.sin(2 * np.pi * 400 * n / RATE), np.cos(2 * np.pi * 400 * n / RATE),
                  np.sin(2 * np.pi * 600 * (n - second_start) / RATE),
                  np.cos(2 * np.pi * 600 * (n - second_start) / RATE)], 1)
    c, *_ = np.linalg.lstsq(m, seg, rcond=None)
    return np.hypot(c[0], c[1]), np.hypot(c[2], c[3]), np.arctan2(c[3], c[2])


def check_cross_fade(x):
    fade = 36000
    start = 72000 - fade
    # Before the second item: the first alone.
    _, a6, _ = amplitudes(x[start - 1024:start - 512], start - 1024, start)
    check(a6 < 1e-3, "cross-fade: no 600 Hz before frame %d (%.4f)" % (start, a6))
    # The second item's phase in the overlap: its first sample is at `start`.
    _, a6, phase = amplitudes(x[start + 8192:start + 16384], start + 8192, start)
    check(a6 > 0.05 and abs(phase) < 0.05,
          "cross-fade: the 600 Hz item starts at frame %d (phase %.3f rad)" % (start, phase))
    # The fades run on buffer ticks from the buffer in which the next item's play runs: one buffer
    # (the look-ahead) before the buffer of its first sample. A tick counts as a whole number of
    # milliseconds (10 at 512 frames), so 750 ms last ceil(750 / 10) = 75 buffers.
    fade_start = (start // BUFFER - 1) * BUFFER
    fade_frames = -(-750 // (1000 * BUFFER // RATE)) * BUFFER
    measured = [(s,) + amplitudes(x[s:s + BUFFER], s, start)[:2] for s in range(start + BUFFER, 72000 - BUFFER, BUFFER)]
    worst_power = max(abs(a4 * a4 + a6 * a6 - A * A) / (A * A) for _, a4, a6 in measured)
    # Where in its first buffer a tick's value is reached is the pipeline's: the best start within
    # that buffer.
    worst_env = 1.0
    for shift in range(0, BUFFER + 1, 32):
        worst = 0.0
        for s, a4, a6 in measured:
            t = np.clip((np.arange(s, s + BUFFER) - fade_start - shift) / fade_frames, 0, 1)
            worst = max(worst, abs(a4 - A * np.mean(np.cos(np.pi / 2 * t))) / A,
                        abs(a6 - A * np.mean(np.sin(np.pi / 2 * t))) / A)
        worst_env = min(worst_env, worst)
    check(worst_power < 0.01, "cross-fade: the powers add up to the full power within 1 %% (%.4f)" % worst_power)
    check(worst_env < 0.01, "cross-fade: the envelopes follow cos and sin within 1 %% (%.4f)" % worst_env)
    after = fade_start + fade_frames + BUFFER
    check(np.max(np.abs(x[after:start + 72000] - sine(600, 72000)[after - start:])) < 4 * LSB,
          "cross-fade: after the fade the second plays alone at full level")
    nz = np.nonzero(np.abs(x) > 0)[0]
    check(nz[-1] < start + 72000 and nz[-1] > start + 72000 - 100, "cross-fade: the second item ends at its end")
    print("cross-fade: power error %.4f, envelope error %.4f" % (worst_power, worst_env))


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "contplay_bankgen")

    def render_to(event, seconds):
        out = os.path.join(workdir, event + ".wav")
        args = ["--banks", banks, "--load", "Init.bnk", "--load", "Cont.bnk", "--post", event,
                "--seconds", seconds, "--out", out]
        p = run(emulator, render, args)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (event, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return None
        return read_left(out)

    cross = render_to("PlayCrossFade", "3")
    joined = render_to("PlayJoined", "3.5")
    delayed = render_to("PlayDelayed", "3.5")
    short = render_to("PlayShort", "0.5")
    if cross is None or joined is None or delayed is None or short is None:
        return 1

    check_cross_fade(cross)

    err = max(np.max(np.abs(joined[:72000] - sine(400, 72000))), np.max(np.abs(joined[72000:144000] - sine(600, 72000))))
    check(err < 4 * LSB, "sample-accurate: 400 Hz for 72000 frames, then 600 Hz from the next frame (%.1f LSB)" % (err / LSB))
    check(np.max(np.abs(joined[144000:])) == 0, "sample-accurate: silence after the second item")
    print("sample-accurate join: %.1f LSB off the joined sines" % (err / LSB))

    second = 72000 - 320 + 4800
    err = np.max(np.abs(delayed[:72000] - sine(400, 72000)))
    gap = np.max(np.abs(delayed[72000:second]))
    err2 = np.max(np.abs(delayed[second:second + 72000] - sine(600, 72000)))
    check(err < 4 * LSB and gap == 0 and err2 < 4 * LSB,
          "delay: 400 Hz, silence to frame %d, then 600 Hz (%.1f, %g, %.1f)" % (second, err / LSB, gap, err2 / LSB))
    print("delay: %d silent frames" % (second - 72000))

    err = np.max(np.abs(short[:1920] - sine(400, 1920)))
    quiet = np.max(np.abs(short[1920:2048]))
    err2 = np.max(np.abs(short[2048:2048 + 1920] - sine(600, 1920)))
    check(err < 4 * LSB and quiet == 0 and err2 < 4 * LSB,
          "short items: the first whole at full level, the second after it alone (%.1f, %g, %.1f)"
          % (err / LSB, quiet, err2 / LSB))

    return result()


if __name__ == "__main__":
    sys.exit(main())
