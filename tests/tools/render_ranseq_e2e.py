#!/usr/bin/python3
"""Random and sequence containers rendered end to end.

usage: render_ranseq_e2e.py BANKGEN RENDER WORKDIR REFDIR [EMULATOR]

The banks (ranseq_bankgen) hold three 0.2 s sines at 300, 500 and 700 Hz under three containers.
- "PlayRandom" (step-mode random, normal mode, avoid-repeat 1) posted at 0, 0.5, ..., 3.5 s with
  --seed 1: the dominant frequency of each 0.2 s window (numpy FFT) gives the pick sequence, which
  must be the one that the model in REFDIR/ranseq_reference.py draws from seed 1.
- "PlaySequence" (restart backward) posted the same way: 300, 500, 700, 500, 300, 500, 700, 500.
- "PlayTrigger" (continuous, trigger rate, 100 ms) posted once at 0.5 s: its three children start
  4800 frames apart, each onset within one 512-frame buffer of where it should be.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_left, result, run

RATE = 48000
BUFFER = 512
FREQS = [300.0, 500.0, 700.0]
POSTS = [0.5 * k for k in range(8)]

def buffer_start(t):
    """An event posted at t sounds from the first frame of buffer ceil(t x 48000 / 512)."""
    return -(-int(round(t * RATE)) // BUFFER) * BUFFER


def dominant(x):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    return np.fft.rfftfreq(len(x), 1.0 / RATE)[int(np.argmax(spectrum))]


def nearest(f):
    return int(np.argmin([abs(f - g) for g in FREQS]))


def picks_of(left):
    out = []
    for t in POSTS:
        s = buffer_start(t)
        w = left[s:s + RATE // 5]
        if np.max(np.abs(w)) < 0.01:
            out.append(-1)
            continue
        f = dominant(w)
        k = nearest(f)
        check(abs(f - FREQS[k]) < 10, "window at %.1f s: %.1f Hz is near one of the sines" % (t, f))
        out.append(k)
    return out


def onsets(left, start):
    """Each sine's onset from start on: over 480 frames (10 ms) the three frequencies are whole
    numbers of cycles, so a steady sine gives nothing at the others' frequencies; the magnitude at a
    sine's frequency grows with the part of the window it fills, half of it when the window starts
    240 frames before the onset."""
    hop = 16
    n = np.arange(480)
    out = []
    for f in FREQS:
        ref = np.exp(-2j * np.pi * f * n / RATE)
        level = np.array([abs(np.dot(left[s:s + 480], ref))
                          for s in range(start, min(len(left) - 480, start + RATE), hop)])
        steady = np.max(level)
        first = int(np.argmax(level >= 0.5 * steady)) if steady > 1e-3 else -1
        out.append(start + first * hop + 240 if first >= 0 else -1)
    return out


def main():
    (bankgen, render, workdir, refdir), emulator = arguments(__doc__, 1)
    sys.path.insert(0, refdir)
    import ranseq_reference

    banks = make_banks(emulator, bankgen, workdir, "ranseq_bankgen")

    def render_to(name, posts, seconds):
        out = os.path.join(workdir, name)
        args = ["--banks", banks, "--load", "Init.bnk", "--load", "Cntr.bnk", "--seed", "1"]
        for event in posts:
            args += ["--post", event]
        args += ["--seconds", seconds, "--out", out]
        p = run(emulator, render, args)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (name, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return None
        return read_left(out)

    random = render_to("random.wav", ["PlayRandom@%g" % t for t in POSTS], "4")
    sequence = render_to("sequence.wav", ["PlaySequence@%g" % t for t in POSTS], "4")
    trigger = render_to("trigger.wav", ["PlayTrigger@0.5"], "1.5")
    if random is None or sequence is None or trigger is None:
        return 1

    expect = ranseq_reference.picks([50000] * 3, 0, 1, 1, len(POSTS))
    got = picks_of(random)
    check(got == expect, "random picks %s, the model draws %s" % (got, expect))
    print("random container: picks %s" % got)
    got = picks_of(sequence)
    check(got == [0, 1, 2, 1, 0, 1, 2, 1], "sequence picks %s walk forward and back" % got)
    print("sequence container: picks %s" % got)

    start = buffer_start(0.5)
    found = onsets(trigger, start - BUFFER)
    for i, f in enumerate(found):
        want = start + 4800 * i
        check(f >= 0 and abs(f - want) < BUFFER, "trigger child %d starts at frame %d, expected %d" % (i, f, want))
    print("trigger-rate container: onsets %s" % found)

    return result()


if __name__ == "__main__":
    sys.exit(main())
