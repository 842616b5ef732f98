#!/usr/bin/python3
"""Reference values of the positioning's fast trigonometry, from numpy in double precision.

Arcsine and arccosine over a dense grid of [-1, 1] (both ends and 0 included), arctangent of x over
z over a dense grid of the square [-2, 2]^2 without its centre, where the angle is undefined.
Output: u32 record count, then float64 records (kind 0 asin / 1 acos / 2 atan2, x, z, reference).
"""
import struct
import sys

import numpy as np


def main(path):
    records = []
    u = np.linspace(-1.0, 1.0, 20001)
    records += [(0.0, x, 0.0, np.arcsin(x)) for x in u]
    records += [(1.0, x, 0.0, np.arccos(x)) for x in u]
    g = np.linspace(-2.0, 2.0, 401)
    for x in g:
        for z in g:
            if x == 0.0 and z == 0.0:
                continue
            records.append((2.0, x, z, np.arctan2(x, z)))
    with open(path, "wb") as f:
        f.write(struct.pack("<I", len(records)))
        for r in records:
            f.write(struct.pack("<4d", *r))


if __name__ == "__main__":
    main(sys.argv[1])
