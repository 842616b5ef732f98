"""What the end-to-end render scripts share: the failure list, running a program (through an
emulator on a cross build), making the banks in a fresh work folder and reading the rendered WAV."""
import os
import shlex
import shutil
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what)


def run(emulator, exe, args):
    return subprocess.run(emulator + [exe] + args, capture_output=True, text=True, timeout=600)


def arguments(usage, extra=0):
    """BANKGEN RENDER WORKDIR and `extra` more from the command line, and the optional EMULATOR split
    into its words; the usage and exit otherwise."""
    n = 4 + extra
    if len(sys.argv) not in (n, n + 1):
        sys.exit(usage)
    emulator = shlex.split(sys.argv[n]) if len(sys.argv) == n + 1 else []
    return sys.argv[1:n], emulator


def make_banks(emulator, bankgen, workdir, name):
    """An empty work folder, and the banks `bankgen` writes in its "banks" folder; exits with the
    generator's errors when it fails."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    banks = os.path.join(workdir, "banks")
    p = run(emulator, bankgen, [banks])
    if p.returncode != 0:
        sys.exit(name + " failed: " + p.stderr)
    return banks


def read_wav(path):
    """The rate and the samples of a 16-bit WAV in [-1, 1), and the samples as written."""
    rate, data = wavfile.read(path)
    return rate, data.astype(np.float64) / 32768.0, data


def read_left(path):
    return read_wav(path)[1][:, 0]


def result():
    if FAILURES:
        print("%d failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0
