#!/usr/bin/python3
"""Opus sounds rendered end to end against opusfile's decode of the same streams.

usage: render_opus_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

The banks (opus_bankgen) hold 1.2 s of Opus media at 48 kHz and, in refs/, opusfile's decode of each in
WAVE channel order. Each sound is posted alone at 0 s and rendered at 48 kHz in 512-frame buffers:
from the first frame on the render is the reference within 1e-4 per sample (the capture's 16-bit
steps), then silence: engine Opus stereo from the bank, Ogg Opus 5.1 streamed on 5.1, the engine
Opus medium decoded at load as PCM, and a loop [S, E] played 3 times (decode [0, E], [S, E],
then [S, end]), sample-exact at the loop joins against libopus decoding the loop region as the codec
restarts it (refs/region.f32: a fresh decoder from the packet 80 ms of pre-roll before S).
"""
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_wav, result, run
from render_vorbis_e2e import references

TOLERANCE = 1e-4


def matches(what, got, want):
    if len(got) < len(want):
        check(False, "%s: %d frames rendered, %d expected" % (what, len(got), len(want)))
        return
    err = np.max(np.abs(got[:len(want)] - want))
    tail = np.max(np.abs(got[len(want):])) if len(got) > len(want) else 0.0
    check(err <= TOLERANCE, "%s: within %g of opusfile's decode (%.2g)" % (what, TOLERANCE, err))
    check(tail == 0, "%s: silent after the medium's %d frames (%g)" % (what, len(want), tail))
    print("%s: %d frames, worst error %.2g" % (what, len(want), err))


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "opus_bankgen")
    refs = references(banks)

    def render_to(name, post, seconds, bank, output):
        out = "%s/%s.wav" % (workdir, name)
        args = ["--banks", banks, "--load", "Init.bnk", "--load", bank, "--seconds", seconds, "--out", out,
                "--output", output, "--post", post]
        p = run(emulator, render, args)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (name, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return None
        return read_wav(out)[2].astype(np.float64) / 32767.0

    stereo, start, end = refs["stereo"]
    surround = refs["surround"][0]
    region = refs["region"][0]
    length = end + 1 - start
    looped = np.concatenate([stereo[:end + 1], region[:length], region])
    for name, post, bank, output, seconds, want in [
            ("engine Opus stereo in the bank", "Play_Opus_Stereo", "Opus.bnk", "stereo", "1.5", stereo),
            ("Ogg Opus 5.1 streamed", "Play_Opus_51", "Opus.bnk", "5.1", "1.5", surround),
            ("decoded at load, stereo as PCM", "Play_Pcm_Opus", "OpusPcm.bnk", "stereo", "1.5", stereo),
            ("loop count 3", "Play_Opus_Loop3", "Opus.bnk", "stereo", "3", looped)]:
        got = render_to(post, post, seconds, bank, output)
        if got is not None:
            matches(name, got, want)
    return result()


if __name__ == "__main__":
    sys.exit(main())
