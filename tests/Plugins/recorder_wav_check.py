"""Reads the engine's recording with scipy: the channels, rate and frames the test wrote beside it,
16-bit samples, not silent."""
import sys
import warnings

import numpy as np
from scipy.io import wavfile

channels, rate_want, frames = (int(v) for v in open(sys.argv[2]).read().split())
with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # the extensible header's extra fields
    rate, data = wavfile.read(sys.argv[1])
assert rate == rate_want, rate
assert data.dtype == np.int16, data.dtype
assert data.shape == (frames, channels), data.shape
assert np.sqrt(np.mean(data.astype(float) ** 2)) > 1000, "silent"
print("recording read by scipy:", rate, data.shape)
