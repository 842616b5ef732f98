#!/usr/bin/python3
"""A looping sine whose volume follows game parameter "Level", rendered while "Level" ramps.

usage: render_rtpc_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

The volume curve is linear in dB from -96.3 dB at 0 to 0 dB at 100. Level is set to 100 before the
first buffer and ramps linearly to 0 over 500 ms from 1 s: each buffer's level must be that of the
curve applied to the ramp, within 0.1 dB, down to where 16-bit samples still carry it (a voice moves
its gain linearly across each buffer). The same ramp
on the object that plays gives the same file; set on another object it leaves the sound at full
level. Bad --rtpc and --switch arguments are usage errors.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_wav, result, run

RATE = 48000
BUFFER = 512
SECONDS = "2"
NUM_BUFFERS = 188  # ceil(2 x 48000 / 512)
RAMP_BUFFER = 94   # a time of 1 s is before buffer ceil(93.75)
RAMP_MS = 500
# The engine counts time in whole milliseconds per buffer: 512 frames at 48 kHz are 10 ms, so a ramp
# of 500 ms takes 50 buffers.
MS_PER_BUFFER_TICK = BUFFER * 1000 // RATE
RAMP_BUFFERS = -(-RAMP_MS // MS_PER_BUFFER_TICK)
# Buffers at or below this level (relative to full level) are not compared: a sine of a few LSB no
# longer tells 0.1 dB apart.
FLOOR_DB = -70.0


def read_left(path):
    _, x, data = read_wav(path)
    return x[:, 0], data


def level_at_buffer_end(k):
    """The game parameter as the frame samples it at the end of buffer k: the ramp has run one tick
    at the end of the buffer before which it was set."""
    if k < RAMP_BUFFER:
        return 100.0
    return 100.0 * max(0.0, 1.0 - (k - RAMP_BUFFER + 1) / float(RAMP_BUFFERS))


def gain(level):
    return 10.0 ** ((-96.3 + 0.963 * level) / 20.0)


def expected_buffers(full):
    """The full-level signal under the gain of the curve; a voice moves its gain linearly across a
    buffer from the previous buffer's value to this one's."""
    out = np.empty_like(full)
    previous = gain(level_at_buffer_end(0))
    ramp = np.arange(BUFFER) / float(BUFFER)
    for k in range(NUM_BUFFERS):
        g = gain(level_at_buffer_end(k))
        out[k * BUFFER:(k + 1) * BUFFER] = full[k * BUFFER:(k + 1) * BUFFER] * (previous + (g - previous) * ramp)
        previous = g
    # The capture's 16-bit samples are truncated toward zero, which a quiet signal's level shows.
    return np.trunc(out * 32768.0) / 32768.0


def buffer_db(x):
    power = np.mean(x.reshape(-1, BUFFER) ** 2, axis=1)
    return 10.0 * np.log10(np.maximum(power, 1e-30))


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "rtpc_bankgen")

    def render_to(name, rtpcs, extra=()):
        out = os.path.join(workdir, name)
        args = ["--banks", banks, "--load", "Init.bnk", "--load", "Level.bnk", "--post", "Play"]
        for r in rtpcs:
            args += ["--rtpc", r]
        args += list(extra) + ["--seconds", SECONDS, "--out", out]
        p = run(emulator, render, args)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (name, p.returncode, p.stderr.strip()))
        return out if p.returncode == 0 else None

    ramp = render_to("ramp.wav", ["Level=100", "Level=0@1~500"])
    on_player = render_to("ramp_on_player.wav", ["Level=100", "1:Level=100", "1:Level=0@1~500"])
    elsewhere = render_to("elsewhere.wav", ["Level=100", "2:Level=0@1~500"])
    # A switch on the object is accepted: nothing in these banks follows it.
    switched = render_to("switched.wav", ["Level=100"], ["--switch", "Surface=Gravel@0.5"])
    if not (ramp and on_player and elsewhere and switched):
        return 1

    left, raw = read_left(ramp)
    # The sound at full level: the medium, scaled by what the mix does to it, from the first buffer on.
    n = np.arange(left.shape[0])
    ideal = 0.5 * np.cos(2.0 * np.pi * 1000.0 * n / RATE)
    head = slice(0, RAMP_BUFFER * BUFFER)
    scale = np.dot(left[head], ideal[head]) / np.dot(ideal[head], ideal[head])
    check(abs(20.0 * np.log10(scale)) < 3.5, "full level is near the medium's (%.2f dB)" % (20.0 * np.log10(scale)))
    full = ideal * scale
    expected = buffer_db(expected_buffers(full))
    got = buffer_db(left)
    top = buffer_db(full)
    compared = 0
    worst = 0.0
    for k in range(NUM_BUFFERS):
        if expected[k] - top[k] < FLOOR_DB:
            continue
        compared += 1
        err = got[k] - expected[k]
        worst = max(worst, abs(err))
        check(abs(err) <= 0.1, "buffer %d: %.2f dB, the curve over the ramp gives %.2f dB" % (k, got[k], expected[k]))
    # 0 to -70 dB of a ramp of 96.3 dB over 50 buffers: 36 buffers of the ramp, and the full level before.
    check(compared >= RAMP_BUFFER + 35, "%d buffers compared" % compared)
    late = got[RAMP_BUFFER + RAMP_BUFFERS:]
    check(np.all(late - top[RAMP_BUFFER + RAMP_BUFFERS:] < FLOOR_DB), "after the ramp the sound is at -96.3 dB")
    print("%d buffers within %.3f dB of the curve over the ramp" % (compared, worst))

    _, _, on_player_raw = read_wav(on_player)
    check(np.array_equal(on_player_raw, raw), "the ramp on the playing object gives the same file as the global one")
    other, _ = read_left(elsewhere)
    other_db = buffer_db(other) - top
    check(np.max(np.abs(other_db)) < 0.1, "set on another object, the level stays full (off by %.3f dB at most)"
          % np.max(np.abs(other_db)))
    sw, _ = read_left(switched)
    check(np.max(np.abs(buffer_db(sw) - top)) < 0.1, "a switch leaves the level alone")

    out = os.path.join(workdir, "bad.wav")
    base = ["--banks", banks, "--load", "Init.bnk", "--load", "Level.bnk", "--post", "Play", "--seconds", "1",
            "--out", out]
    bad = [("--rtpc", v) for v in ["Level", "=5", "Level=", "Level=abc", "Level=nan", "Level=inf", "Level=1e39",
                                   "Level=3.4028235e38", "Level=5@", "Level=5@x", "Level=5~", "Level=5~-1",
                                   "Level=5@1~x", "x:Level=5", ":Level=5", "18446744073709551615:Level=5",
                                   "Level=5@1", "0=5"]]
    bad += [("--switch", v) for v in ["Surface", "Surface=", "=Gravel", "Surface=Gravel@2",
                                      "Surface=0"]]
    for option, value in bad:
        p = run(emulator, render, base + [option, value])
        check(p.returncode == 2 and "usage:" in p.stderr, "%s '%s': exit 2 with the usage (%d: %s)"
              % (option, value, p.returncode, p.stderr.strip()))
        check(not os.path.exists(out), "%s '%s': no file written" % (option, value))

    return result()


if __name__ == "__main__":
    sys.exit(main())
