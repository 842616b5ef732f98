"""Reads a device capture with scipy: 48 kHz stereo 16-bit, 192 frames of a constant frame, a
silent buffer in the middle."""
import sys
import warnings

import numpy as np
from scipy.io import wavfile

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # the cue and label chunks are not scipy's
    rate, data = wavfile.read(sys.argv[1])
assert rate == 48000, rate
assert data.dtype == np.int16, data.dtype
assert data.shape == (192, 2), data.shape
assert np.all(np.abs(data[:64, 0].astype(int) - 16384) <= 2)
assert np.all(np.abs(data[:64, 1].astype(int) + 8192) <= 2)
assert np.all(data[64:128] == 0)
assert np.all(np.abs(data[128:, 0].astype(int) - 16384) <= 2)
print("capture read by scipy:", rate, data.shape)
