#!/usr/bin/python3
"""Draws a rendered WAV file: the waveform of each channel over time and a spectrogram of their mix.

usage: fenvo_render_plot.py IN.wav OUT.png (Debian's python3 with python3-matplotlib and python3-scipy)
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy import signal  # noqa: E402
from scipy.io import wavfile  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    rate, data = wavfile.read(sys.argv[1])
    if data.ndim == 1:
        data = data[:, np.newaxis]
    scale = float(np.iinfo(data.dtype).max) if np.issubdtype(data.dtype, np.integer) else 1.0
    samples = data.astype(np.float64) / scale
    t = np.arange(samples.shape[0]) / float(rate)

    fig, (wave, spec) = plt.subplots(2, 1, figsize=(10, 6), sharex=True)
    for c in range(samples.shape[1]):
        wave.plot(t, samples[:, c], linewidth=0.5, label="channel %d" % c)
    wave.set_ylabel("amplitude")
    wave.set_ylim(-1.05, 1.05)
    wave.legend(loc="upper right")
    wave.set_title(sys.argv[1].rsplit("/", 1)[-1])
    mix = samples.mean(axis=1)
    nperseg = min(1024, mix.size)
    freqs, times, power = signal.spectrogram(mix, fs=rate, nperseg=nperseg, noverlap=nperseg // 2,
                                             scaling="spectrum")
    # Decibels of full scale, floored so that silence draws as the floor.
    db = 10.0 * np.log10(np.maximum(power, 1e-12))
    mesh = spec.pcolormesh(times, freqs, db, shading="auto", cmap="magma", vmin=-120.0, vmax=0.0)
    fig.colorbar(mesh, ax=[wave, spec], label="spectrogram, dBFS")
    # Up to a little above the highest frequency that rises 60 dB over the floor, so that a tone's
    # overtones, and what a filter does to them, stay readable.
    loud = np.nonzero(db.max(axis=1) > -60.0)[0]
    top = freqs[loud[-1]] * 1.25 if loud.size else freqs[-1]
    spec.set_ylim(0.0, min(freqs[-1], max(top, 1000.0)))
    spec.set_ylabel("frequency (Hz)")
    spec.set_xlabel("time (s)")

    fig.savefig(sys.argv[2], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main())
