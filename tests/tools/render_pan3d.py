#!/usr/bin/python3
"""3D panning end to end: pan3d_scene's 3D mono sine rendered by fenvo_render with --emitter at
several directions, onto 7.1.4 (each channel's RMS over the steady part against the VBAP gain of a
double-precision model of the triangulation, 0.1 dB; silent channels below -80 dB) and onto
second-order ambisonics (the FuMa channels against the SN3D closed form of the direction); and the
sine with spread 1 onto stereo (the default headphone rule): wherever the emitter is, its points
cover the whole ring, so each side holds the headphone law's mean power over the ring (numpy, 0.02
dB; equal sides within 0.1 dB, the law's own left lean) and the two sum to the sound's power.

usage: render_pan3d.py PAN3D_SCENE FENVO_RENDER WORKDIR REFERENCE_DIR [EMULATOR...]
"""
import math
import os
import shlex
import struct
import sys

import numpy as np

import render_checks

AMPLITUDE = 0.5 * 32767 / 32768
RMS = AMPLITUDE / math.sqrt(2)


def read_wav(path):
    b = open(path, "rb").read()
    n = struct.unpack_from("<H", b, 22)[0]
    i = b.index(b"data")
    size = struct.unpack_from("<I", b, i + 4)[0]
    return np.frombuffer(b[i + 8:i + 8 + size], dtype="<i2").reshape(-1, n).astype(np.float64) / 32768.0


def db(x):
    return 20 * math.log10(max(x, 1e-12))


def check_714(ref, hull, below, d, unit, data):
    """Mismatches of one 7.1.4 render against the model's gains: the sound's centre percentage is 0,
    so it pans on the layout without its front centre (hull and below are that layout's)."""
    x, y, z = unit
    g10, _ = ref.vbap_squared(hull, below, (z, -x, y), 10, 0.0)
    g = np.insert(g10, 2, 0.0)
    gains = np.sqrt(g / g.sum())
    rms = np.sqrt((data ** 2).mean(axis=0))
    failures = 0
    # The file is in WAVE order: the LFE sits after the front centre.
    wav_of = [0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11]
    for k in range(11):
        got, want = rms[wav_of[k]], RMS * gains[k]
        if want == 0:
            ok = db(got) < -80
        elif db(want) < -60:  # a few LSBs: 0.1 dB is below the 16-bit file's resolution
            ok = abs(got - want) < 1e-4
        else:
            ok = abs(db(got) - db(want)) <= 0.1
        if not ok:
            print("7.1.4 %s speaker %d: %.2f dB, model %.2f dB" % (d, k, db(got), db(want)))
            failures += 1
    if rms[3] != 0:
        print("7.1.4 %s: the LFE carries sound" % (d,))
        failures += 1
    return failures


def headphone_ring_mean():
    """Mean right power of the headphone law u = (-0.20710677 x + 0.5) x + 0.70710677, p = u^2, over
    the ring x = sin(a), a uniform (left: 1 - p)."""
    a = np.linspace(0, 2 * math.pi, 4096, endpoint=False)
    x = np.sin(a)
    u = (x * -0.20710677 + 0.5) * x + 0.70710677
    return (u * u).mean()


def check_stereo_spread(run, render, banks, work):
    p_right = headphone_ring_mean()
    want = [RMS * math.sqrt(1 - p_right), RMS * math.sqrt(p_right)]
    failures = 0
    for d in [(-5, 0, 0.2), (5, 0, 0), (0, 0, 5), (-3, 2, -4), (2, -3, 1)]:
        rms = {}
        for event in ("Play_Sine_3D", "Play_Sine_3D_Spread"):
            path = os.path.join(work, "stereo_%s_%g_%g_%g.wav" % ((event,) + d))
            p = run(render, ["--banks", banks, "--load", "Init.bnk", "--load", "Pan3D.bnk", "--post", event,
                             "--seconds", "1", "--out", path, "--output", "stereo", "--emitter", "%g,%g,%g" % d])
            if p.returncode != 0:
                sys.exit("fenvo_render failed: " + p.stderr)
            rms[event] = np.sqrt((read_wav(path)[12000:] ** 2).mean(axis=0))
        got = rms["Play_Sine_3D_Spread"]
        for side in range(2):
            if abs(db(got[side]) - db(want[side])) > 0.02:
                print("stereo spread 1 %s side %d: %.3f dB, ring mean %.3f dB" % (d, side, db(got[side]), db(want[side])))
                failures += 1
        if abs(db(got[0]) - db(got[1])) > 0.1 or abs(db(math.hypot(got[0], got[1])) - db(RMS)) > 0.05:
            print("stereo spread 1 %s: sides %.3f and %.3f dB, sound %.3f dB" % (d, db(got[0]), db(got[1]), db(RMS)))
            failures += 1
        # Without spread the side the emitter is on carries the sound.
        dry = rms["Play_Sine_3D"]
        if d[0] != 0 and (dry[0] > dry[1]) != (d[0] < 0):
            print("stereo spread 0 %s: left %.3f dB, right %.3f dB" % (d, db(dry[0]), db(dry[1])))
            failures += 1
    return failures


def main():
    scene, render, work, refdir = sys.argv[1:5]
    emulator = shlex.split(" ".join(sys.argv[5:])) if len(sys.argv) > 5 else []
    sys.path.insert(0, refdir)
    import pan3d_reference as ref

    banks = render_checks.make_banks(emulator, scene, work, "pan3d_scene")
    run = lambda exe, args: render_checks.run(emulator, exe, args)
    # The two options' usage errors (exit 2, the option named).
    base = ["--banks", banks, "--load", "Init.bnk", "--post", "Play_Sine_3D", "--seconds", "1", "--out",
            os.path.join(work, "bad.wav")]
    for bad in (["--emitter", "1,2"], ["--emitter", "1,2,x"], ["--emitter", "1,2,3@"], ["--emitter", "1,2,nan"],
                ["--emitter", "1,2,3@1"], ["--output", "quad"], ["--output", ""]):
        p = run(render, base + bad)
        if p.returncode != 2 or bad[0] not in p.stderr:
            sys.exit("fenvo_render %s: exit %d, %s" % (" ".join(bad), p.returncode, p.stderr))
    speakers = ref.layout("7.1.4")
    hull, below = ref.build_map(speakers[:2] + speakers[3:])
    failures = 0
    # Directions below the listener take a height spread on 7.1.4, so only the ambisonic render (which
    # has none) checks them; none lies in the harmonics' pole band (y^2 >= 0.99).
    directions = [(0, 0, 5), (5, 0, 0.2), (-3, 2, -4), (2, 4, 1), (-4, 0.5, 3), (1, 1, -6), (0.5, -1, 3), (-2, -3, -2)]
    for d in directions:
        out = {}
        layouts = ("7.1.4", "ambi2") if d[1] >= 0 else ("ambi2",)
        for layout in layouts:
            path = os.path.join(work, "%s_%g_%g_%g.wav" % ((layout,) + d))
            p = run(render, ["--banks", banks, "--load", "Init.bnk", "--load", "Pan3D.bnk", "--post", "Play_Sine_3D",
                             "--seconds", "1", "--out", path, "--output", layout, "--emitter", "%g,%g,%g" % d])
            if p.returncode != 0:
                sys.exit("fenvo_render failed: " + p.stderr)
            out[layout] = read_wav(path)[12000:]
        x, y, z = np.array(d, dtype=float) / np.linalg.norm(d)
        if "7.1.4" in out:
            failures += check_714(ref, hull, below, d, (x, y, z), out["7.1.4"])
        h = ref.sn3d(x, y, z, 2)
        k = 2 / math.sqrt(3)
        fuma = [h[0] / math.sqrt(2), h[3], h[1], h[2], h[6], h[7] * k, h[5] * k, h[8] * k, h[4] * k]
        a = out["ambi2"]
        w = a[:, 0] / np.sqrt((a[:, 0] ** 2).mean())
        for c in range(9):
            got = np.sqrt((a[:, c] ** 2).mean()) * (1 if (a[:, c] * w).mean() >= 0 else -1)
            want = RMS * fuma[c]
            if abs(got - want) > 2e-4 + 0.012 * abs(want):
                print("ambi2 %s channel %d: %.5f, closed form %.5f" % (d, c, got, want))
                failures += 1
    failures += check_stereo_spread(run, render, banks, work)
    if failures:
        sys.exit("%d mismatches" % failures)
    print("%d directions: 7.1.4 within 0.1 dB of the VBAP model, ambi2 on the SN3D closed form; stereo spread 1 "
          "on the headphone law's ring mean" % len(directions))


if __name__ == "__main__":
    main()
