#!/usr/bin/python3
"""A looping 1 kHz sine at half scale moved by value actions, rendered offline.

usage: render_actions_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

Events: Play at 0, Duck at 1 s (volume offset -12 dB over 500 ms, linear), Restore at 2 s (volume
reset over 250 ms), Hush at 3 s (mute at once), Unhush at 3.5 s (unmute over 100 ms), Octave at 4 s
(pitch +1200 cents at once). The transition manager moves a dB value linearly in amplitude and a mute
ratio linearly, one step per buffer tick of 10 ms, the first step at the end of the buffer before
which the event was posted; a voice moves its gain linearly across each buffer. Each buffer's level
must follow that model within 0.2 dB down to -60 dB, the mute must be silent from the buffer after
its own, and the sine must be at 2 kHz after the octave.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import math
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_left, result, run

RATE = 48000
BUFFER = 512
SECONDS = 5
NUM_BUFFERS = -(-SECONDS * RATE // BUFFER)
MS_PER_TICK = BUFFER * 1000 // RATE


def buffer_at(seconds):
    return int(math.ceil(seconds * RATE / BUFFER))


def ramp(k, start, ms):
    """The share of a transition done at the end of buffer k, posted before buffer start."""
    if k < start:
        return 0.0
    return min(1.0, (k - start + 1) / float(-(-ms // MS_PER_TICK)))


def gain_at_buffer_end(k):
    duck, restore = buffer_at(1), buffer_at(2)
    hush, unhush = buffer_at(3), buffer_at(3.5)
    low = 10.0 ** (-12.0 / 20.0)
    g = 1.0
    if k >= duck:
        g = 1.0 + (low - 1.0) * ramp(k, duck, 500)
    if k >= restore:
        g = low + (1.0 - low) * ramp(k, restore, 250)
    mute = 1.0
    if k >= hush:
        mute = 0.0
    if k >= unhush:
        mute = ramp(k, unhush, 100)
    return g * mute


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "actions_bankgen")
    out = os.path.join(workdir, "actions.wav")
    args = ["--banks", banks, "--load", "Init.bnk", "--load", "Actions.bnk", "--post", "Play", "--post", "Duck@1",
            "--post", "Restore@2", "--post", "Hush@3", "--post", "Unhush@3.5", "--post", "Octave@4",
            "--seconds", str(SECONDS), "--out", out]
    p = run(emulator, render, args)
    if p.returncode != 0:
        sys.exit("fenvo_render failed (%d): %s" % (p.returncode, p.stderr))
    left = read_left(out)
    check(left.shape[0] >= NUM_BUFFERS * BUFFER, "%d frames rendered" % left.shape[0])
    left = left[:NUM_BUFFERS * BUFFER]

    octave = buffer_at(4)
    n = np.arange(octave * BUFFER)
    ideal = 0.5 * np.cos(2.0 * np.pi * 1000.0 * n / RATE)
    head = slice(0, buffer_at(1) * BUFFER)
    scale = np.dot(left[head], ideal[head]) / np.dot(ideal[head], ideal[head])
    full = ideal * scale
    model = np.empty_like(full)
    across = np.arange(BUFFER) / float(BUFFER)
    previous = 1.0
    for k in range(octave):
        g = gain_at_buffer_end(k)
        model[k * BUFFER:(k + 1) * BUFFER] = full[k * BUFFER:(k + 1) * BUFFER] * (previous + (g - previous) * across)
        previous = g

    def db(x):
        return 10.0 * np.log10(np.maximum(np.mean(x.reshape(-1, BUFFER) ** 2, axis=1), 1e-30))

    got, expected, top = db(left[:octave * BUFFER]), db(model), db(full)
    compared, worst = 0, 0.0
    for k in range(octave):
        if expected[k] - top[k] < -60.0:
            continue
        compared += 1
        worst = max(worst, abs(got[k] - expected[k]))
        check(abs(got[k] - expected[k]) <= 0.2, "buffer %d: %.2f dB, the model gives %.2f dB" % (k, got[k], expected[k]))
    check(compared > octave - 50, "%d buffers compared" % compared)
    check(got[buffer_at(1) + 60] - top[0] < -11.8, "ducked by 12 dB")
    silent = left[(buffer_at(3) + 1) * BUFFER:buffer_at(3.5) * BUFFER]
    check(np.max(np.abs(silent)) == 0.0, "silent from the buffer after the mute's")

    tail = left[int(4.2 * RATE):int(4.9 * RATE)]
    spectrum = np.abs(np.fft.rfft(tail * np.hanning(tail.shape[0])))
    peak = np.argmax(spectrum) * RATE / float(tail.shape[0])
    check(abs(peak - 2000.0) < 5.0, "the sine is at %.1f Hz after the octave" % peak)
    before = left[int(0.2 * RATE):int(0.9 * RATE)]
    peak0 = np.argmax(np.abs(np.fft.rfft(before * np.hanning(before.shape[0])))) * RATE / float(before.shape[0])
    check(abs(peak0 - 1000.0) < 5.0, "the sine is at %.1f Hz before" % peak0)
    check(abs(np.mean(db(tail[:(tail.shape[0] // BUFFER) * BUFFER])) - top[0]) < 0.5, "full level after the octave")
    print("%d buffers within %.3f dB of the model" % (compared, worst))

    return result()


if __name__ == "__main__":
    sys.exit(main())
