#!/usr/bin/python3
"""The weighted filter values of a mix connection, computed in double precision from their
description: each ray weighs w = (min(1, H(HPF)) * L(LPF) * g)^2 with the filter-energy polynomials L
and H of values clamped to [0, 100] and g the ray's gain for the connection; the connection's LPF and
HPF are sum(w * LPF) / sum(w) and sum(w * HPF) / sum(w), 0 when sum(w) <= 0.

As a program it writes one case per seed (fields: lpf, hpf, gain, connection) in the reference-vector
format of tests/support/ZuTestReferenceVectors.h.
"""
import sys

import numpy as np

from reference_vectors import write_cases


def L(v):
    v = np.clip(v, 0.0, 100.0)
    return ((9.302722e-07 * v - 0.00017546544) * v - 0.0011517591) * v + 0.9843052


def H(v):
    v = np.clip(v, 0.0, 100.0)
    return (-1.3191276e-10 * v * v + 0.0031678583) * v + 0.98224795


def weighted(lpf, hpf, gain):
    w = (np.minimum(1.0, H(hpf)) * L(lpf) * gain) ** 2
    s = w.sum()
    if s <= 0:
        return 0.0, 0.0
    return float((w * lpf).sum() / s), float((w * hpf).sum() / s)


def main(path):
    cases = []
    for seed, n in [(1, 1), (2, 4), (3, 16), (4, 64)]:
        rng = np.random.default_rng(seed)
        lpf = rng.uniform(0, 100, n).astype(np.float32).astype(float)
        hpf = rng.uniform(0, 100, n).astype(np.float32).astype(float)
        gain = rng.uniform(0, 1.5, n).astype(np.float32).astype(float)
        cases.append((f"{n} random rays", lpf, hpf, gain))
    cases.append(("every gain 0", np.array([10.0, 90.0]), np.array([5.0, 50.0]), np.array([0.0, 0.0])))
    write_cases(path, [(name, {"lpf": list(lpf), "hpf": list(hpf), "gain": list(gain),
                               "connection": list(weighted(lpf, hpf, gain))}) for name, lpf, hpf, gain in cases])
    print(f"{len(cases)} weighted filter cases written to {path}")


if __name__ == "__main__":
    main(sys.argv[1])
