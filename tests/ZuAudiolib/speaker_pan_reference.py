#!/usr/bin/python3
"""Reference gains of planar panning, computed in double precision as a 2 x 2 solve per arc.

For each front angle (side 90, back 135 degrees), each planar layout and every whole degree, the
direction is written as a non-negative combination of the two speakers of the arc that holds it,
powers are normalised to 1 and summed per output channel (virtual rear speakers of layouts under four
channels feed the channel the index map names), and the square roots are the gains.
Output: float64 records (front degrees, layout mask, direction degrees, gains of 8 channels).
"""
import struct
import sys

import numpy as np

FL, FR, FC, BL, BR, SL, SR = 0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400
LAYOUTS = [FL | FR, FL | FR | FC, FL | FR | SL | SR, FL | FR | FC | SL | SR, FL | FR | BL | BR | SL | SR,
           FL | FR | FC | BL | BR | SL | SR]


def channel(mask, bit):
    return bin(mask & (bit - 1)).count("1")


def ring(mask, F, S, B):
    """Speakers around the circle as (x, z, output channel); x to the right, z to the front."""
    M = S + (B - S) / 2
    R = lambda a: (np.sin(a), np.cos(a))
    L = lambda a: (-np.sin(a), np.cos(a))
    n = bin(mask).count("1")
    c = lambda bit: channel(mask, bit)
    if n == 2:
        pts = [(R(F), c(FR)), (R(B), c(FR)), (L(B), c(FL)), (L(F), c(FL))]
    elif n == 3:
        pts = [((0.0, 1.0), c(FC)), (R(F), c(FR)), (R(B), c(FR)), (L(B), c(FL)), (L(F), c(FL))]
    elif n == 4:
        pts = [(L(F), c(FL)), (R(F), c(FR)), (R(M), c(SR)), (L(M), c(SL))]
    elif n == 5:
        pts = [(L(F), c(FL)), ((0.0, 1.0), c(FC)), (R(F), c(FR)), (R(M), c(SR)), (L(M), c(SL))]
    elif n == 6:
        pts = [(L(S), c(SL)), (L(F), c(FL)), (R(F), c(FR)), (R(S), c(SR)), (R(B), c(BR)), (L(B), c(BL))]
    else:
        pts = [(L(S), c(SL)), (L(F), c(FL)), ((0.0, 1.0), c(FC)), (R(F), c(FR)), (R(S), c(SR)), (R(B), c(BR)),
               (L(B), c(BL))]
    return pts


def gains(mask, F, S, B, az):
    pts = ring(mask, F, S, B)
    d = np.array([np.sin(az), np.cos(az)])
    out = np.zeros(8)
    for k in range(len(pts)):
        (a, ca), (b, cb) = pts[k - 1], pts[k]
        g = np.linalg.solve(np.array([[a[0], b[0]], [a[1], b[1]]]), d)
        if g[0] >= -1e-12 and g[1] >= -1e-12:
            g = np.maximum(g, 0.0)
            p = g * g / np.sum(g * g)
            out[ca] += p[0]
            out[cb] += p[1]
            return np.sqrt(out)
    raise RuntimeError("no arc")


records = []
for front in (30.0, 45.0, 60.0):
    F, S, B = np.radians([front, 90.0, 135.0])
    for mask in LAYOUTS:
        for deg in range(-180, 180):
            records.append([front, mask, deg] + list(gains(mask, F, S, B, np.radians(deg))))

with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<I", len(records)))
    for r in records:
        f.write(struct.pack("<11d", *r))
