#!/usr/bin/python3
"""3D automation paths end to end: path_scene's looping sine follows the path (0, 0, 1) -> (0, 0, 100)
over 2000 ms on the game object that is its own listener, so its distance is the path's z; the
attenuation's dry curve turns that into -0.4 dB per unit. Path time runs in buffer ticks of 10 ms
(512 frames at 48 kHz, truncated), so the segment lasts 200 buffers: the model moves the emitter one
tick per buffer from the buffer the sound starts in, and each buffer's gain ramps from the last
buffer's to its own. Per buffer, the RMS in dB less the steady end's level follows the model within
0.2 dB, left and right alike. A second render with --obstruct 0,0.5@1 puts the occlusion at 50,
which the project's occlusion curve (0 -> 0 dB, 100 -> -24 dB) makes -12 dB from the buffer after
1 s on. Also the option's usage errors.

usage: render_path_e2e.py PATH_SCENE FENVO_RENDER WORKDIR [EMULATOR]
"""
import math
import os

import numpy as np

import render_checks
from render_checks import check

FRAMES = 512
RATE = 48000
TICKS = 200  # 2000 ms in ticks of 10 ms


def distance(tick):
    return 1.0 + 99.0 * min(max(tick, 0), TICKS) / TICKS


def model_db():
    """Buffer k: the gain ramps from the path's place at tick k to tick k + 1 (linear in amplitude)."""
    out = []
    ramp = np.arange(FRAMES) / FRAMES
    for k in range(300):
        g0 = 10 ** (-0.4 * distance(k) / 20)
        g1 = 10 ** (-0.4 * distance(k + 1) / 20)
        g = g0 + (g1 - g0) * ramp
        out.append(10 * math.log10((g * g).mean()))
    return np.array(out)


def buffer_db(data):
    n = data.shape[0] // FRAMES
    b = data[:n * FRAMES].reshape(n, FRAMES, -1)
    return 10 * np.log10(np.maximum((b * b).mean(axis=1), 1e-24))


def main():
    (scene, render, work), emulator = render_checks.arguments(__doc__.split("usage: ")[1])
    banks = render_checks.make_banks(emulator, scene, work, "path_scene")
    run = lambda args: render_checks.run(emulator, render, args)
    base = ["--banks", banks, "--load", "Init.bnk", "--load", "Path.bnk", "--post", "Play_Path", "--seconds", "3"]
    for bad in (["--obstruct", "0.5"], ["--obstruct", "0,1.5"], ["--obstruct", "-0.1,0"], ["--obstruct", "0,x"],
                ["--obstruct", "0,0.5@"], ["--obstruct", "0,0.5@3"]):
        p = run(base + ["--out", os.path.join(work, "bad.wav")] + bad)
        check(p.returncode == 2 and "--obstruct" in p.stderr, "%s: exit %d, %s" % (" ".join(bad), p.returncode, p.stderr))

    levels = {}
    for name, extra in (("path", []), ("occluded", ["--obstruct", "0,0.5@1"])):
        path = os.path.join(work, name + ".wav")
        p = run(base + ["--out", path] + extra)
        if p.returncode != 0:
            check(False, "fenvo_render %s: %s" % (name, p.stderr))
            return render_checks.result()
        levels[name] = buffer_db(render_checks.read_wav(path)[1])

    got = levels["path"]
    check(np.array_equal(got[:, 0], got[:, 1]), "left and right differ")
    # The steady end, past the path, is the curve's -40 dB under the pan's share: that share is the
    # offset of every buffer.
    steady = got[220:, 0].mean()
    offset = steady - model_db()[250]
    model = model_db()[:got.shape[0]] + offset
    worst = np.abs(got[:, 0] - model).max()
    at = int(np.abs(got[:, 0] - model).argmax())
    check(worst <= 0.2, "path: buffer %d at %.3f dB, model %.3f dB" % (at, got[at, 0], model[at]))

    first = math.ceil(RATE / FRAMES)  # the buffer --obstruct ...@1 comes before
    diff = levels["occluded"][:, 0] - got[:, 0]
    check(np.abs(diff[:first]).max() <= 0.01, "occlusion before 1 s: %.3f dB" % np.abs(diff[:first]).max())
    after = diff[first + 1:]
    check(np.abs(after + 12).max() <= 0.2, "occlusion 50: %.3f to %.3f dB, not -12" % (after.min(), after.max()))
    print("%d buffers: the path within %.3f dB of the model; occlusion 50 at %.3f dB" %
          (got.shape[0], worst, after.mean()))
    return render_checks.result()


if __name__ == "__main__":
    raise SystemExit(main())
