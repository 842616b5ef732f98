#!/usr/bin/python3
"""Closed forms of the ten fade shapes on a 101-point grid of time ratios, in double precision.

Writes one case per shape (fields: shape, t, y, tol) in the reference-vector format of
tests/support/ZuTestReferenceVectors.h. The polynomial shapes are exact; the trigonometric ones are
sin, 1 - cos and (1 - cos pi t) / 2, which the engine approximates within 1e-3, except the parabolic
sine, whose constants put it up to 1.09e-3 away from sin near t = 0.2.
"""
import struct
import sys

import numpy as np

t = np.linspace(0.0, 1.0, 101).astype(np.float32).astype(np.float64)
hp = np.pi / 2
shapes = {
    0: 1 - (1 - t) ** 3,                                             # Log3
    1: np.sin(hp * t),                                               # Sine
    2: 0.5 * t * (3 - t),                                            # Log1
    3: np.where(t <= 0.5, 0.5 * np.sin(np.pi * t), 1 - 0.5 * np.sin(np.pi * t)),  # InvSCurve
    4: t,                                                            # Linear
    5: (1 - np.cos(np.pi * t)) / 2,                                  # SCurve
    6: 0.5 * t * (t + 1),                                            # Exp1
    7: 1 - np.cos(hp * t),                                           # SineRecip
    8: t ** 3,                                                       # Exp3
    9: np.zeros_like(t),                                             # Constant
}

with open(sys.argv[1], "wb") as f:
    for shape, y in shapes.items():
        fields = {"shape": np.array([shape], dtype=np.float64), "t": t, "y": y, "tol": np.array([1.1e-3 if shape == 1 else 1e-3])}
        key = b"shape"
        f.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(fields)))
        for k, v in fields.items():
            kb = k.encode()
            f.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)))
            f.write(np.asarray(v, dtype="<f8").tobytes())
print(f"{len(shapes)} shapes written to {sys.argv[1]}")
