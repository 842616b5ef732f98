#!/usr/bin/python3
"""Reference values of the 3D panner, in double precision.

Kind 0: real SN3D harmonics (ACN order, no phase factor) of orders 1 to 5 from scipy's complex
spherical harmonics, for random directions away from the poles (y^2 < 0.98). Ambisonic axes: X = the
engine's z, Y = minus its x, Z = its y.
Kind 1: VBAP powers of the default 5.0, 7.1 and 7.1.4 layouts (front 45, side 90, back 135 degrees,
height 54.7) over a grid of directions, from a model of the two-view exhaustive triangulation and of
the squared-gain sum, normalised; directions near a triangle's edge (a gain within 1e-3 of the
acceptance threshold) are left out. Where a direction lies in a single hull triangle, the model is
checked here against that triangle's own inverse.
Kind 2: the contraction of a point toward the front axis (inside for s > 0.5, else outside, with
the polynomial arcsine and sine and the fast sine), for random points and a table of s.
Kind 3: the spread points of one channel: (channels, 3D flag, 1 / minimum angle) and point k.
Output: u32 record count, then records of 48 float64: kind, six parameters, up to 41 values.
"""
import itertools
import math
import struct
import sys

import numpy as np
from scipy.special import sph_harm

REC = 48


def sn3d(x, y, z, order):
    X, Y, Z = z, -x, y
    az = math.atan2(Y, X)
    polar = math.acos(max(-1.0, min(1.0, Z)))
    out = []
    for n in range(order + 1):
        norm = math.sqrt((2 * n + 1) / (4 * math.pi))
        for m in range(-n, n + 1):
            c = sph_harm(abs(m), n, az, polar) / norm * (-1) ** abs(m)
            if m == 0:
                out.append(c.real * (-1) ** 0)
            elif m > 0:
                out.append(math.sqrt(2) * c.real)
            else:
                out.append(math.sqrt(2) * c.imag)
    return out


def layout(name):
    F, S, B, H = [math.radians(a) for a in (45, 90, 135, 54.7)]
    M = S + (B - S) / 2
    if name == "5.0":  # FL FR FC + one surround pair
        return [(F, 0), (-F, 0), (0, 0), (M, 0), (-M, 0)]
    sev = [(F, 0), (-F, 0), (0, 0), (B, 0), (-B, 0), (S, 0), (-S, 0)]
    if name == "7.1":
        return sev
    return sev + [(F, H), (-F, H), (B, H), (-B, H)]


def wrap_az(a):
    return a - 2 * math.pi if a > math.pi else (a + 2 * math.pi if a < -math.pi else a)


def wrap_el(e):
    return e - math.pi if e > math.pi / 2 else (e + math.pi if e < -math.pi / 2 else e)


def build_map(spk):
    verts, va, vb = [], [], []
    for t, e in spk:
        t, e = wrap_az(t), wrap_el(e)
        verts.append(np.array([math.cos(e) * math.cos(t), math.cos(e) * math.sin(t), math.sin(e)]))
        va.append((t, e))
        vb.append((wrap_az(math.atan2(math.sin(e), -math.cos(e) * math.cos(t))),
                   wrap_el(math.asin(-math.cos(e) * math.sin(t)))))
    verts.append(np.array([0.0, 0.0, -1.0]))
    va.append((0.0, -math.pi / 2))
    vb.append((-math.pi / 2, 0.0))
    n = len(verts)
    virt = n - 1
    hull, below = [], []
    for V in (va, vb):
        for i, j, k in itertools.combinations(range(n), 3):
            o = (V[k][1] - V[i][1]) * (V[j][0] - V[i][0]) + (V[i][0] - V[k][0]) * (V[j][1] - V[i][1])
            if o == 0:
                continue
            a, b, c = (i, j, k) if o >= 0 else (i, k, j)
            bad = False
            for l in range(n):
                if l in (i, j, k):
                    continue
                rows = [[V[p][0] - V[l][0], V[p][1] - V[l][1], (V[p][0] - V[l][0]) ** 2 + (V[p][1] - V[l][1]) ** 2]
                        for p in (a, b, c)]
                if np.linalg.det(np.array(rows)) > 0.01:
                    bad = True
                    break
            if bad:
                continue
            lst = below if virt in (i, j, k) else hull
            if (a, b, c) in [t[0] for t in lst]:
                continue
            if lst is hull:
                m = np.array([verts[a], verts[b], verts[c]])
                inv = np.linalg.inv(m) if abs(np.linalg.det(m)) >= 1e-38 else None
                lst.append(((a, b, c), inv))
            else:
                real = [p for p in (a, b, c) if p != virt]
                ax, ay = verts[real[0]][:2]
                bx, by = verts[real[1]][:2]
                det = ax * by - bx * ay
                inv = np.array([[by, -bx], [-ay, ax]]) / det if abs(det) >= 1e-38 else None
                lst.append(((a, b, c), inv, real))
    return hull, below


def vbap_squared(hull, below, src, n, margin):
    """Squared gains; None when a triangle's gain is within margin of the threshold."""
    out = np.zeros(n)
    x, y, z = src
    if z > 0:
        s = np.array(src) / np.linalg.norm(src)
        for idx, inv in hull:
            if inv is None:
                continue
            g = s @ inv
            if abs(g.min() + 1e-5) < margin:
                return None, 0
            if g.min() >= -1e-5:
                out[list(idx)] += g * g / np.sum(g * g)
        return out, 0
    if abs(x) < 0.000345267 and abs(y) < 0.000345267:
        x, y = 1.0, 0.0
    for idx, inv, real in below:
        if inv is None:
            continue
        g = inv @ np.array([x, y])
        if abs(g.min() + 1e-5) < margin:
            return None, 0
        if g.min() >= -1e-5 and np.sum(g * g) >= 1.1920929e-7:
            out[real] += g * g / np.sum(g * g)
    return out, 0


def fast_sin(x):
    y = 4 / math.pi * x - 4 / math.pi ** 2 * x * abs(x)
    return y + 0.225 * (y * abs(y) - y)


def contract(p, s):
    x, y, z = p
    if s > 0.5:
        r2 = x * x + y * y
        zc = max(z, -1.0)
        if r2 < 1e-4:
            zc = 1.0 if z >= 0 else -1.0
        asin = zc * (1.085865 + zc * zc * (-0.35786 + 0.719088 * zc * zc))
        e = s * asin + (1 - s) * math.pi / 2
        nz = e * (1 + e * e * (-0.16666655 + 0.00833216 * e * e))
        k = (1 - nz * nz) / math.sqrt(max(r2 * (1 - nz * nz), 1e-4))
        return [x * k, y * k, nz]
    k = 1 / (fast_sin(math.pi * s) + 1e-4)
    q = np.array([x, y, max(z, -0.999) + k])
    return list(q / np.linalg.norm(q))


def spread_points(N, b3d, inv):
    h = math.pi / N
    v = int(h * inv + 1.01)
    pts = []
    if not b3d:
        v = (v + 3) // 4 * 4
        e = h / v
        for k in range(v):
            a = (v - 1) * e - 2 * e * k
            pts.append([-math.sin(a), 0.0, math.cos(a)])
    else:
        v = (v + 1) // 2 * 2
        z0 = math.cos(h)
        f = (1 - z0) / v
        for r in range(v):
            z = z0 + f / 2 + r * f
            sr = math.sqrt(1 - z * z)
            for k in range(8):
                phi = k * math.pi / 4
                pts.append([sr * math.cos(phi), sr * math.sin(phi), z])
    return pts


def main(path):
    records = []
    rng = np.random.default_rng(5)
    for order in range(1, 6):
        count = 0
        while count < 200:
            v = rng.normal(size=3)
            v /= np.linalg.norm(v)
            if v[1] ** 2 >= 0.98:
                continue
            h = sn3d(v[0], v[1], v[2], order)
            records.append([0.0, v[0], v[1], v[2], order, 0, 0] + h)
            count += 1
    checked = 0
    for lid, name in enumerate(("5.0", "7.1", "7.1.4")):
        spk = layout(name)
        hull, below = build_map(spk)
        n = len(spk)
        for el in range(-80, 90, 10):
            for az in range(-180, 180, 7):
                e, a = math.radians(el + 0.5), math.radians(az + 0.5)
                # Engine direction (x right, y up, z front) and the map's (front, left, up).
                ex, ey, ez = -math.cos(e) * math.sin(a), math.sin(e), math.cos(e) * math.cos(a)
                src = (ez, -ex, ey)
                g, _ = vbap_squared(hull, below, src, n, 1e-3)
                if g is None or g.sum() <= 0:
                    continue
                p = g / g.sum()
                if src[2] > 0:
                    s = np.array(src) / np.linalg.norm(src)
                    inside = [(idx, inv) for idx, inv in hull if inv is not None and (s @ inv).min() >= -1e-5]
                    tris = {tuple(sorted(idx)) for idx, _ in inside}
                    if len(tris) == 1:
                        idx, inv = inside[0]
                        gg = s @ inv
                        q = np.zeros(n)
                        q[list(idx)] = gg * gg / np.sum(gg * gg)
                        assert np.allclose(q, p, atol=1e-9), (name, az, el)
                        checked += 1
                records.append([1.0, lid, ex, ey, ez, n, 0] + list(p))
    assert checked > 50
    for s_ in (0.0, 0.05, 0.3, 0.5, 0.6, 0.9, 1.0):
        for _ in range(100):
            v = rng.normal(size=3)
            v /= np.linalg.norm(v)
            if v[0] ** 2 + v[1] ** 2 < 2e-4 or abs(v[0] ** 2 + v[1] ** 2 - 1e-4) < 1e-5:
                continue
            records.append([2.0, v[0], v[1], v[2], s_, 0, 0] + contract(v, s_))
    for N in (1, 2, 3, 5, 7, 11):
        for b3d in (0, 1):
            for inv in (1 / math.radians(45), 1 / math.radians(30), 1 / math.radians(5)):
                pts = spread_points(N, b3d, inv)
                if len(pts) * N > 448:
                    continue
                for k, p in enumerate(pts):
                    records.append([3.0, N, b3d, inv, k, len(pts), 0] + p)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", len(records)))
        for r in records:
            r = list(r) + [0.0] * (REC - len(r))
            f.write(struct.pack("<%dd" % REC, *r))


if __name__ == "__main__":
    main(sys.argv[1])
