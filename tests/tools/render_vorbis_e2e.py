#!/usr/bin/python3
"""Vorbis sounds rendered end to end against libvorbis's decode of the same streams.

usage: render_vorbis_e2e.py BANKGEN RENDER WORKDIR [EMULATOR]

The banks (vorbis_bankgen) hold 1.2 s Vorbis media at 48 kHz and, in refs/, libvorbis's decode of each
(made by the bank program on the machine it runs on). Each sound is posted alone at 0 s and rendered
at 48 kHz in 512-frame buffers; from the first frame on, the render is the reference within 1e-4 per
sample, then silence:
- stereo from the bank on stereo; mono streamed behind a 2 KB head on stereo, each side the reference
  times sqrt(1/2) (a centred mono source); 5.1 streamed on 5.1, channel for channel (both in WAVE
  order).
- a loop on packet boundaries [S, E] played 3 times: decode [0, E], [S, E], then [S, end].
- the same looping for ever: [0, E] then [S, E] passes to the end of the render; with a break at
  1.8 s (in the third pass), the pass playing at the break ends at the medium's end when the medium is
  in the bank; streamed, the pass after it may instead (the stream may have read past the loop end
  and jumped back already).
- seeks by action at 0.5 s (before buffer 47, frame 24064), heard from that frame: the stereo sound
  (its medium has a seek table) to 0, onto a seek point and 10 ms past it; the streamed mono and
  5.1 ones (no seek table) to 300 and 700 ms: the reference up to the seek, then from the target.
- the bank passed through DecodeBank: its stereo medium is now 16-bit PCM (format tag 0xFFFE) and
  plays as such, its mono head is left as it was and the mono sound still plays from the stream.
The WAV samples are read as value / 32767, the scale the capture writes them with.
EMULATOR (e.g. "qemu-arm-static -L /") runs the two programs when they are for another machine.
"""
import os
import struct
import sys

import numpy as np

from render_checks import arguments, check, make_banks, read_wav, result, run

RATE = 48000
BUFFER = 512
TOLERANCE = 1e-4
MONO_GAIN = np.sqrt(0.5)


def references(banks):
    """Name: (interleaved reference frames, loop start, loop end)."""
    refs = {}
    with open(os.path.join(banks, "refs", "media.txt")) as f:
        for line in f:
            name, channels, frames, start, end = line.split()
            data = np.fromfile(os.path.join(banks, "refs", name + ".f32"), dtype="<f4").astype(np.float64)
            refs[name] = (data.reshape(int(frames), int(channels)), int(start), int(end))
    return refs


def matches(what, got, want):
    """The render is `want` from its first frame, then silence; prints the worst error."""
    if len(got) < len(want):
        check(False, "%s: %d frames rendered, %d expected" % (what, len(got), len(want)))
        return
    err = np.max(np.abs(got[:len(want)] - want))
    tail = np.max(np.abs(got[len(want):])) if len(got) > len(want) else 0.0
    check(err <= TOLERANCE, "%s: within %g of libvorbis's decode (%.2g)" % (what, TOLERANCE, err))
    check(tail == 0, "%s: silent after the medium's %d frames (%g)" % (what, len(want), tail))
    print("%s: %d frames, worst error %.2g" % (what, len(want), err))


def loop_passes(ref, start, end, loops_before_last):
    """[0, end], `loops_before_last` passes of [start, end], then [start, medium end]."""
    return np.concatenate([ref[:end + 1]] + [ref[start:end + 1]] * loops_before_last + [ref[start:]])


def bank_media(path):
    """Media ID: bytes, from the DIDX and DATA chunks of a bank."""
    with open(path, "rb") as f:
        b = f.read()
    chunks, pos = {}, 0
    while pos + 8 <= len(b):
        tag, size = b[pos:pos + 4], struct.unpack_from("<I", b, pos + 4)[0]
        chunks[tag] = b[pos + 8:pos + 8 + size]
        pos += 8 + size
    didx, data = chunks.get(b"DIDX", b""), chunks.get(b"DATA", b"")
    media = {}
    for k in range(0, len(didx) - 11, 12):
        mid, off, size = struct.unpack_from("<III", didx, k)
        media[mid] = data[off:off + size]
    return media


def main():
    (bankgen, render, workdir), emulator = arguments(__doc__)
    banks = make_banks(emulator, bankgen, workdir, "vorbis_bankgen")
    refs = references(banks)

    def render_to(name, posts, seconds, bank="Vorbis.bnk", output="stereo"):
        out = os.path.join(workdir, name + ".wav")
        args = ["--banks", banks, "--load", "Init.bnk", "--load", bank, "--seconds", seconds, "--out", out,
                "--output", output]
        for p in posts:
            args += ["--post", p]
        p = run(emulator, render, args)
        check(p.returncode == 0, "%s: exit 0 (%d: %s)" % (name, p.returncode, p.stderr.strip()))
        if p.returncode != 0:
            return None
        return read_wav(out)[2].astype(np.float64) / 32767.0

    stereo, mono, surround = refs["stereo"][0], refs["mono"][0], refs["surround"][0]
    loop, start, end = refs["loop"]
    centred = np.repeat(mono * MONO_GAIN, 2, axis=1)
    for name, posts, bank, output, want in [
            ("stereo in the bank", ["Play_Vorbis_Stereo"], "Vorbis.bnk", "stereo", stereo),
            ("mono streamed behind a 2 KB head", ["Play_Vorbis_Mono"], "Vorbis.bnk", "stereo", centred),
            ("5.1 streamed", ["Play_Vorbis_51"], "Vorbis.bnk", "5.1", surround),
            ("decoded bank, stereo as PCM", ["Play_Pcm_Stereo"], "VorbisPcm.bnk", "stereo", stereo),
            ("decoded bank, mono streamed behind its head", ["Play_Pcm_Mono"], "VorbisPcm.bnk", "stereo", centred)]:
        got = render_to(name.replace(" ", "_").replace(",", ""), posts, "1.5", bank, output)
        if got is not None:
            matches(name, got, want)

    got = render_to("loop3", ["Play_Vorbis_Loop3"], "2.7")
    if got is not None:
        matches("loop count 3", got, loop_passes(loop, start, end, 1))
    got = render_to("loop_forever", ["Play_Vorbis_LoopForever"], "3")
    if got is not None:
        endless = np.concatenate([loop[:end + 1]] + [loop[start:end + 1]] * 8)[:len(got)]
        err = np.max(np.abs(got - endless))
        check(err <= TOLERANCE, "endless loop: [0, E] then [S, E] passes to the render's end (%.2g)" % err)
        print("endless loop: %d frames, worst error %.2g" % (len(got), err))

    # The break lands in the third pass, [E + 1 + (E + 1 - S), E + 1 + 2 (E + 1 - S)).
    at = -(-18 * RATE // (10 * BUFFER)) * BUFFER
    length = end + 1 - start
    check(end + 1 + length <= at < end + 1 + 2 * length, "the break at frame %d falls in the third pass" % at)
    for name, sound, allowed in [("in the bank", "Play_Vorbis_LoopForever_Bank", [1]),
                                 ("streamed", "Play_Vorbis_LoopForever", [1, 2])]:
        got = render_to("break_" + sound, [sound, "Break_Vorbis_Loops@1.8"], "3.5")
        if got is None:
            continue
        found = [k for k in allowed if np.max(np.abs(got[:len(loop_passes(loop, start, end, k))] -
                                                     loop_passes(loop, start, end, k))) <= TOLERANCE]
        check(len(found) == 1, "break of an endless loop %s: %s loop passes, then the pass to the end" % (name, allowed))
        if found:
            matches("break of an endless loop %s" % name, got, loop_passes(loop, start, end, found[0]))

    # Seeks posted at 0.5 s, before buffer 47: from its first frame the sound plays on from the target.
    at = -(-5 * RATE // (10 * BUFFER)) * BUFFER
    sounds = {"stereo": ("Play_Vorbis_Stereo", "stereo", stereo), "mono": ("Play_Vorbis_Mono", "stereo", centred),
              "surround": ("Play_Vorbis_51", "5.1", surround)}
    with open(os.path.join(banks, "refs", "seeks.txt")) as f:
        seeks = [line.split() for line in f]
    for event, medium, target in seeks:
        play, output, want = sounds[medium]
        got = render_to(event, [play, event + "@0.5"], "2", output=output)
        if got is not None:
            matches("%s (to frame %s)" % (event, target), got, np.concatenate([want[:at], want[int(target):]]))

    # What DecodeBank left in the bank.
    decoded = bank_media(os.path.join(banks, "VorbisPcm.bnk"))
    pcm = decoded.get(710011, b"")
    tag = struct.unpack_from("<H", pcm, 20)[0] if len(pcm) >= 22 else 0
    check(tag == 0xFFFE and len(pcm) >= 4 * len(stereo),
          "decoded bank: the stereo medium is PCM (tag 0x%04X, %d bytes)" % (tag, len(pcm)))
    with open(os.path.join(banks, "Media", "710012.fem"), "rb") as f:
        head = f.read(2048)
    kept = decoded.get(710012, b"")
    check(len(kept) == 2048 and kept[:44] == head[:44] and struct.unpack_from("<H", kept, 20)[0] == 0xFFFF,
          "decoded bank: the mono head is the encoded file's first 2048 bytes")

    return result()


if __name__ == "__main__":
    sys.exit(main())
