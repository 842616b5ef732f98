#!/usr/bin/python3
"""End-to-end checks of the render program over the demo banks.

usage: render_e2e.py cli|sound|match|states|vorbis BANKGEN RENDER WORKDIR [EMULATOR]

cli:   what holds without sound: exact durations, exit codes and messages of bad input.
sound: a 1 kHz sine posted at 0.5 s: its frequency, level, duration and start offset.
match: the demo scene rendered with 0, 1 and 4 job workers gives the same file, byte for byte; a
       native build leaves its render at $FENVO_RENDER_REFERENCE and a build run through an emulator
       compares its own with it, within 1 LSB (skipped, exit 77, when no native render is there).
states: a looping sine 12 dB lower in state B of "Mode", changed at 1 s and back at 2 s: the per-buffer
       peaks against a model of the state transitions' per-buffer steps.
vorbis: the demo's Vorbis chord and streamed tone against the PCM chord and a cosine.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import re
import shlex
import shutil
import sys

import numpy as np

from render_checks import FAILURES, check, make_banks, read_wav, result, run

RATE = 48000
BUFFER = 512


class Programs:
    def __init__(self, bankgen, render, workdir, emulator):
        self.bankgen = bankgen
        self.render_exe = render
        self.workdir = workdir
        self.emulator = shlex.split(emulator) if emulator else []
        self.banks = os.path.join(workdir, "banks")

    def run(self, exe, args):
        return run(self.emulator, exe, args)

    def make_banks(self):
        make_banks(self.emulator, self.bankgen, self.workdir, "fenvo_bankgen")

    def render(self, posts, seconds, out, loads=("Init.bnk", "Demo.bnk"), banks=None, extra=()):
        args = ["--banks", banks or self.banks] + list(extra)
        for bank in loads:
            args += ["--load", bank]
        for post in posts:
            args += ["--post", post]
        args += ["--seconds", seconds, "--out", out]
        return self.run(self.render_exe, args)


def buffers(seconds):
    # ceil(seconds x 48000 / 512), exactly, for the decimal texts used here.
    from fractions import Fraction
    return -(-Fraction(seconds) * RATE // BUFFER)


def cli(progs):
    # Durations: B = ceil(S x 48000 / 512) buffers, whatever the posts.
    for seconds, posts in [("0.01", ["Play_Sine_1kHz"]), ("1.024", ["Play_Chord@1.0"]),
                           ("2", ["Play_Stream@0.5", "2162288598@1.99"])]:
        out = os.path.join(progs.workdir, "d%s.wav" % seconds)
        p = progs.render(posts, seconds, out)
        check(p.returncode == 0, "render of %s s exits 0 (%d: %s)" % (seconds, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            continue
        frames = int(buffers(seconds)) * BUFFER
        check(os.path.getsize(out) == 68 + frames * 4, "%s s: 68 header bytes and %d frames" % (seconds, frames))
        rate, data, _ = read_wav(out)
        check(rate == RATE and data.shape == (frames, 2), "%s s: scipy reads %d stereo frames at 48 kHz, got %s at %d"
              % (seconds, frames, data.shape, rate))

    out = os.path.join(progs.workdir, "bad.wav")
    usage = [
        ("no arguments", []),
        ("an unknown option", ["--banks", progs.banks, "--frobnicate", "1"]),
        ("an option without its value", ["--banks", progs.banks, "--load"]),
        ("no --out", ["--banks", progs.banks, "--load", "Init.bnk", "--post", "Play_Chord", "--seconds", "1"]),
        ("no --post", ["--banks", progs.banks, "--load", "Init.bnk", "--seconds", "1", "--out", out]),
    ]
    base = ["--banks", progs.banks, "--load", "Init.bnk", "--load", "Demo.bnk", "--out", out]
    for seconds in ["0", "-1", "abc", "1e3", "1.0000000001", ""]:
        usage.append(("--seconds '%s'" % seconds, base + ["--post", "Play_Chord", "--seconds", seconds]))
    for post in ["@1", "Play_Chord@", "Play_Chord@x", "Play_Chord@-1", "0", "4294967296"]:
        usage.append(("--post '%s'" % post, base + ["--post", post, "--seconds", "1"]))
    for seed in ["-1", "4294967296", "00000000001", "0x10", "1.5"]:
        usage.append(("--seed '%s'" % seed, base + ["--post", "Play_Chord", "--seconds", "1", "--seed", seed]))
    # 1 s is 94 buffers: a post before buffer 94 is past the end, one before buffer 93 is not.
    usage.append(("a post at the end", base + ["--post", "Play_Chord@1", "--seconds", "1"]))
    usage.append(("a post past the end", base + ["--post", "Play_Chord@0.5", "--post", "Play_Chord@7", "--seconds", "1"]))
    for what, args in usage:
        p = progs.run(progs.render_exe, args)
        check(p.returncode == 2 and "usage:" in p.stderr, "%s: exit 2 with the usage (%d: %s)"
              % (what, p.returncode, p.stderr.strip()))
        check(not os.path.exists(out), "%s: no file written" % what)
    p = progs.render(["Play_Chord@0.99"], "1", out, extra=["--seed", "4294967295"])
    check(p.returncode == 0, "a post in the last buffer renders, with the largest seed (%d: %s)"
          % (p.returncode, p.stderr.strip()))
    if os.path.exists(out):
        os.remove(out)

    broken = os.path.join(progs.workdir, "broken")
    os.makedirs(broken, exist_ok=True)
    with open(os.path.join(progs.banks, "Demo.bnk"), "rb") as f:
        demo = f.read()
    shutil.copy(os.path.join(progs.banks, "Init.bnk"), broken)
    with open(os.path.join(broken, "Demo.bnk"), "wb") as f:
        f.write(demo[:len(demo) // 3])
    with open(os.path.join(broken, "Noise.bnk"), "wb") as f:
        f.write(bytes(range(256)) * 4)
    failing = [
        ("a missing bank", ["Play_Chord"], ("Init.bnk", "Missing.bnk"), None, "ZU_FileNotFound: loading bank Missing.bnk"),
        ("a cut bank", ["Play_Chord"], ("Init.bnk", "Demo.bnk"), broken, "Demo.bnk"),
        ("a bank of noise", ["Play_Chord"], ("Init.bnk", "Noise.bnk"), broken, "Noise.bnk"),
        ("an event in no bank", ["Play_Nothing"], ("Init.bnk", "Demo.bnk"), None, "Play_Nothing"),
        ("an event ID in no bank", ["12345"], ("Init.bnk", "Demo.bnk"), None, "12345"),
        ("no Init bank", ["Play_Chord"], ("Demo.bnk",), None, "Init"),
    ]
    for what, posts, loads, banks, named in failing:
        p = progs.render(posts, "1", out, loads=loads, banks=banks)
        check(p.returncode == 1 and "ZU_" in p.stderr and named in p.stderr,
              "%s: exit 1 naming the ZU_ result and %s (%d: %s)" % (what, named, p.returncode, p.stderr.strip()))
    p = progs.render(["Play_Chord"], "1", os.path.join(progs.workdir, "no_such_folder", "x.wav"))
    check(p.returncode == 1 and "ZU_" in p.stderr and "x.wav" in p.stderr,
          "an unwritable output: exit 1 naming the ZU_ result and the file (%d: %s)" % (p.returncode, p.stderr.strip()))


def sound(progs):
    out = os.path.join(progs.workdir, "sine.wav")
    p = progs.render(["Play_Sine_1kHz@0.5"], "2", out)
    if p.returncode != 0:
        sys.exit("render failed: %d %s" % (p.returncode, p.stderr))
    rate, data, _ = read_wav(out)
    frames = 188 * BUFFER
    check(rate == RATE and data.shape == (frames, 2), "2 s are 188 buffers of stereo at 48 kHz, got %s" % (data.shape,))
    # Posted at 0.5 s: before buffer ceil(46.875) = 47, so it sounds from frame 24064, never earlier.
    start = 47 * BUFFER
    loud = np.nonzero(np.max(np.abs(data), axis=1) > 0.01)[0]
    check(loud.size > 0, "the sine sounds")
    if loud.size == 0:
        return
    check(start <= loud[0] < start + 64, "the sound starts at frame %d, found %d" % (start, loud[0]))
    # 1 s of sound: the medium's length.
    check(abs(loud[-1] + 1 - (start + RATE)) <= 64, "the sound lasts 48000 frames, found %d to %d" % (loud[0], loud[-1]))
    body = data[start + BUFFER:start + RATE - BUFFER]
    for c in range(2):
        spectrum = np.abs(np.fft.rfft(body[:, c] * np.hanning(body.shape[0])))
        peak_hz = np.argmax(spectrum) * rate / float(body.shape[0])
        check(abs(peak_hz - 1000.0) < 2.0, "channel %d peaks at 1 kHz, found %.1f Hz" % (c, peak_hz))
        rms_db = 20.0 * np.log10(np.sqrt(np.mean(body[:, c] ** 2)))
        # A half-scale sine: -9.03 dBFS.
        check(abs(rms_db + 9.03) < 1.0, "channel %d level -9.0 dBFS, found %.2f" % (c, rms_db))
    check(np.max(np.abs(data[:start])) == 0.0, "silence before the post")
    tail = data[start + RATE + BUFFER:]
    check(tail.size == 0 or np.max(np.abs(tail)) < 1e-3, "silence after the sound")


SKIPPED = 77


def match(progs):
    # Every event of the demo, overlapping, some starting mid-buffer in time.
    posts = ["Play_Chord", "Play_Sine_1kHz@0.3", "Play_Stream@0.61", "Play_Chord@0.75", "Play_Sine_1kHz@1.2"]
    files = {}
    for workers in ("0", "1", "4"):
        out = os.path.join(progs.workdir, "scene_w%s.wav" % workers)
        p = progs.render(posts, "2.5", out, extra=["--workers", workers])
        check(p.returncode == 0, "%s workers: exit 0 (%d: %s)" % (workers, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return None
        if workers != "0":
            m = re.search(r"(\d+) job workers, (\d+) requests", p.stdout)
            check(m is not None and m.group(1) == workers and int(m.group(2)) > 0,
                  "%s workers were asked for by the engine: %s" % (workers, p.stdout.strip()))
        with open(out, "rb") as f:
            files[workers] = f.read()
    check(files["1"] == files["0"] and files["4"] == files["0"], "0, 1 and 4 workers write the same bytes")
    own = os.path.join(progs.workdir, "scene_w4.wav")
    _, _, data = read_wav(own)
    check(np.max(np.abs(data.astype(np.int64))) > 1000, "the scene is heard")
    p = progs.run(progs.render_exe, ["--banks", progs.banks, "--load", "Init.bnk", "--post", "Play_Chord",
                                     "--seconds", "1", "--out", own, "--workers", "65"])
    check(p.returncode == 2 and "usage:" in p.stderr, "65 workers: a usage error (%d)" % p.returncode)

    reference = os.environ.get("FENVO_RENDER_REFERENCE", "")
    if not reference:
        return None
    if not progs.emulator:
        os.makedirs(os.path.dirname(reference), exist_ok=True)
        # Another native tree may be writing the same file: replace it whole.
        tmp = "%s.%d" % (reference, os.getpid())
        shutil.copyfile(own, tmp)
        os.replace(tmp, reference)
        return None
    if not os.path.exists(reference):
        print("SKIPPED: no native render at %s (run a native tree's tests first)" % reference)
        return SKIPPED
    _, _, ref = read_wav(reference)
    check(ref.shape == data.shape, "the same length as the native render: %s, native %s" % (data.shape, ref.shape))
    if ref.shape == data.shape:
        diff = np.abs(ref.astype(np.int64) - data.astype(np.int64))
        check(np.max(diff) <= 1, "within 1 LSB of the native render: %d at most, at frame %d"
              % (np.max(diff), int(np.argmax(np.max(diff, axis=1)))))
    return None


def state_peaks(gains):
    """Per-buffer peaks of the looping full-scale 1 kHz cosine of Play_State_Sine under per-buffer
    gains: the voice ramps linearly across each buffer from the previous buffer's gain to its own."""
    prev = np.concatenate([[1.0], gains[:-1]])
    f = np.arange(BUFFER)
    peaks = np.zeros(len(gains))
    for k in range(len(gains)):
        ramp = prev[k] + (gains[k] - prev[k]) * (f + 1) / float(BUFFER)
        peaks[k] = np.max(np.abs(np.cos(2 * np.pi * 1000.0 * (k * BUFFER + f) / RATE)) * ramp)
    return peaks


def states(progs):
    # Mode B at 1 s: -12 dB over the group's default 500 ms; back to A at 2 s over the pair's 250 ms.
    # The transition manager counts whole milliseconds per buffer tick (10 for 512 frames at 48 kHz):
    # 50 and 25 steps, one a buffer, straight in linear gain, the first heard in the buffer that took
    # the change (before buffer ceil(T x 48000 / 512)).
    out = os.path.join(progs.workdir, "states.wav")
    p = progs.render(["Play_State_Sine"], "3", out, extra=["--state", "Mode=B@1", "--state", "Mode=A@2"])
    if p.returncode != 0:
        sys.exit("render failed: %d %s" % (p.returncode, p.stderr))
    _, data, _ = read_wav(out)
    peaks = np.max(np.abs(data), axis=1).reshape(-1, BUFFER).max(axis=1)
    low = 10.0 ** (-12.0 / 20.0)
    gains = np.ones(len(peaks))
    for k in range(len(peaks)):
        if k >= 188:
            gains[k] = low + (1.0 - low) * min(1.0, (k - 187) / 25.0)
        elif k >= 94:
            gains[k] = 1.0 + (low - 1.0) * min(1.0, (k - 93) / 50.0)
    model = state_peaks(gains)
    check(np.all(np.abs(peaks[:94] - 1.0) < 1e-3), "full scale before 1 s, found %.4f at least" % np.min(peaks[:94]))
    err = np.abs(peaks - model) / model
    worst = int(np.argmax(err))
    check(err.max() < 0.005, "per-buffer peaks follow the model within 0.5 %%: %.3f %% at buffer %d (%.4f, model %.4f)"
          % (100 * err.max(), worst, peaks[worst], model[worst]))
    check(abs(peaks[170] - low) < 0.005 * low, "held at -12 dB in B, found %.4f" % peaks[170])


def vorbis(progs):
    # The demo's Vorbis sounds against what they encode: Play_Vorbis_Chord against the PCM chord of
    # Play_Chord, Play_Vorbis_Stream (streamed behind a 2 KB head) against a 330 Hz cosine at half
    # scale, centred (sqrt(1/2) a side). Both 2 s from the first frame, then silence; the coding error
    # at least 30 dB under the signal.
    renders = {}
    for event in ("Play_Vorbis_Chord", "Play_Chord", "Play_Vorbis_Stream"):
        out = os.path.join(progs.workdir, event + ".wav")
        p = progs.render([event], "2.5", out)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (event, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return None
        renders[event] = read_wav(out)[1]
    n = 2 * RATE
    cosine = 0.5 * np.sqrt(0.5) * np.cos(2 * np.pi * 330.0 * np.arange(n) / RATE)
    for event, want in (("Play_Vorbis_Chord", renders["Play_Chord"][:n]),
                        ("Play_Vorbis_Stream", np.stack([cosine, cosine], axis=1))):
        got = renders[event]
        snr = 10 * np.log10(np.sum(want ** 2) / np.sum((got[:n] - want) ** 2))
        check(snr > 30, "%s: the coding error %.1f dB under the signal (30 at least)" % (event, snr))
        check(np.max(np.abs(got[n:])) == 0, "%s: silent after its 2 s" % event)
        print("%s: %.1f dB signal to coding error" % (event, snr))
    return None


def main():
    modes = {"cli": cli, "sound": sound, "match": match, "states": states, "vorbis": vorbis}
    if len(sys.argv) not in (5, 6) or sys.argv[1] not in modes:
        sys.exit(__doc__)
    progs = Programs(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) == 6 else "")
    progs.make_banks()
    if modes[sys.argv[1]](progs) == SKIPPED and not FAILURES:
        return SKIPPED
    return result()


if __name__ == "__main__":
    sys.exit(main())
