#!/usr/bin/python3
"""Preparation rendered end to end.

usage: render_prepare_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

prepare_bankgen writes Init.bnk (the master bus and the events), Sounds.bnk and Surface.bnk, whose
sounds' media are loose files only. Neither of the two is loaded:
- --load Init.bnk --prepare event:Play --post Play: the event's sound and its medium come from the
  preparation; the WAV holds the 1 kHz tone (a cosine at half scale, 3 dB down on each side of the
  stereo output) from frame 0, its frequency the spectrum's peak. Without --prepare the post is
  refused.
- --prepare switch:Surface=Grass --prepare event:PlaySurface --post PlaySurface
  --switch Surface=Gravel@1: 300 Hz until 1 s and on after it (the container chooses at play time),
  never 500 Hz, and the files the render opened include Grass's medium but not Gravel's.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_left, result, run

RATE = 48000
BUFFER = 512
A = 0.5 * np.sqrt(0.5)
GRASS, GRAVEL = 720002, 720003


def amplitudes(seg, start, freqs):
    """The amplitude of each frequency, fitted together (least squares)."""
    n = np.arange(start, start + len(seg))
    m = np.stack([f(2 * np.pi * hz * n / RATE) for hz in freqs for f in (np.sin, np.cos)], 1)
    c, *_ = np.linalg.lstsq(m, seg, rcond=None)
    return [np.hypot(c[2 * i], c[2 * i + 1]) for i in range(len(freqs))]


def amplitude(seg, start, hz):
    return amplitudes(seg, start, [hz])[0]


def opened(stdout):
    return [line[len("opened: "):] for line in stdout.splitlines() if line.startswith("opened: ")]


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "prepare_bankgen")

    out = os.path.join(workdir, "tone.wav")
    p = run(emulator, render, ["--banks", banks, "--load", "Init.bnk", "--prepare", "event:Play", "--post", "Play",
                               "--seconds", "0.5", "--out", out])
    check(p.returncode == 0, "prepared render: exit 0 (%d: %s)" % (p.returncode, p.stderr.strip()))
    if p.returncode == 0:
        x = read_left(out)
        a = amplitude(x[:BUFFER], 0, 1000)
        check(abs(a - A) < 1e-3, "the 1 kHz tone at %.4f from the first buffer (%.4f)" % (A, a))
        check(abs(x[0] - A) < 2e-3, "frame 0 holds the tone's peak (%.4f)" % x[0])
        spectrum = np.abs(np.fft.rfft(x[:RATE // 4] * np.hanning(RATE // 4)))
        peak = np.argmax(spectrum) * RATE / (RATE // 4)
        check(abs(peak - 1000) <= 4, "the spectrum's peak at 1 kHz (%.1f Hz)" % peak)
        names = opened(p.stdout)
        check(any(n.endswith("/Sounds.bnk") for n in names), "the structure of Sounds.bnk was read by its name")
        check(any(n.endswith("/Media/720001.fem") for n in names), "the loose medium was read")
    p = run(emulator, render, ["--banks", banks, "--load", "Init.bnk", "--post", "Play", "--seconds", "0.5",
                               "--out", os.path.join(workdir, "unprepared.wav")])
    check(p.returncode == 1 and "ZU_IDNotFound" in p.stderr, "without --prepare the post is refused (%d: %s)"
          % (p.returncode, p.stderr.strip()))

    out = os.path.join(workdir, "surface.wav")
    p = run(emulator, render, ["--banks", banks, "--load", "Init.bnk", "--prepare", "switch:Surface=Grass",
                               "--prepare", "event:PlaySurface", "--post", "PlaySurface",
                               "--switch", "Surface=Gravel@1", "--seconds", "2", "--out", out])
    check(p.returncode == 0, "switch render: exit 0 (%d: %s)" % (p.returncode, p.stderr.strip()))
    if p.returncode == 0:
        x = read_left(out)
        change = -(-RATE // BUFFER) * BUFFER
        before = amplitude(x[change - 8 * BUFFER:change], change - 8 * BUFFER, 300)
        after = amplitude(x[change:change + 16 * BUFFER], change, 300)
        gravel = max(amplitudes(x[s:s + BUFFER], s, [300, 500])[1] for s in range(0, len(x) - BUFFER + 1, BUFFER))
        check(abs(before - A) < 1e-3, "300 Hz before 1 s (%.4f)" % before)
        check(abs(after - A) < 1e-3, "300 Hz plays on after the switch (%.4f)" % after)
        check(gravel < 1e-3, "no 500 Hz anywhere (%.5f)" % gravel)
        names = opened(p.stdout)
        check(any(n.endswith("/Media/%d.fem" % GRASS) for n in names), "Grass's medium was opened")
        check(not any(n.endswith("/Media/%d.fem" % GRAVEL) for n in names), "Gravel's medium was never opened")
        print("tone and switch renders: 300 Hz %.4f / %.4f, 500 Hz at most %.5f" % (before, after, gravel))
    return result()


if __name__ == "__main__":
    sys.exit(main())
