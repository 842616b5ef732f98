#!/usr/bin/python3
"""Writes the 64-point sampling sphere of the 4th and 5th ambisonic orders as C++ rows.

The seven rows the panner's design fixes (0 to 3, 8, 16 and 24) stay where they are; the other 57
start from a seeded random draw and move under an inverse-square repulsion on the unit sphere until
the set settles. Run: /usr/bin/python3 tools/sphere64/gen_sphere64.py > rows.txt
"""
import numpy as np

FIXED = {
    0: (0.27951, -0.52826, -0.80176),
    1: (-0.85023, -0.46053, 0.25497),
    2: (-0.12035, -0.98000, -0.15846),
    3: (-0.73845, 0.54173, -0.40151),
    8: (0.93998, 0.25466, 0.22712),
    16: (-0.96580, -0.23670, -0.10589),
    24: (0.44597, 0.89031, -0.09200),
}


def main():
    rng = np.random.default_rng(64)
    p = rng.normal(size=(64, 3))
    for i, v in FIXED.items():
        p[i] = v
    p /= np.linalg.norm(p, axis=1, keepdims=True)
    free = np.array([i not in FIXED for i in range(64)])
    step = 0.02
    for _ in range(4000):
        d = p[:, None, :] - p[None, :, :]
        r2 = np.sum(d * d, axis=2) + np.eye(64)
        f = np.sum(d / r2[:, :, None] ** 1.5, axis=1)
        f -= np.sum(f * p, axis=1, keepdims=True) * p  # tangential part only
        q = p + step * f / np.max(np.linalg.norm(f[free], axis=1))
        q /= np.linalg.norm(q, axis=1, keepdims=True)
        p[free] = q[free]
        step *= 0.999
    dots = p @ p.T - 2 * np.eye(64)
    print("// smallest angle between two points: %.2f degrees" % np.degrees(np.arccos(dots.max())))
    for i in range(64):
        x, y, z = p[i] if i not in FIXED else FIXED[i]
        print("    {%.5ff, %.5ff, %.5ff, 0.f}," % (x, y, z))


if __name__ == "__main__":
    main()
