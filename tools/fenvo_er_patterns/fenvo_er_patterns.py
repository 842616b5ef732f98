#!/usr/bin/env python3
"""Writes the RiriDeve's early-reflection patterns (ZuRiriDeveERPatterns.inc).

Usage: fenvo_er_patterns.py OUT.inc        write the table
       fenvo_er_patterns.py --check IN.inc  exit 1 when IN.inc differs from what would be written

Deterministic: only the standard library's seeded random.Random (string seeds hash through SHA-512)
and double arithmetic; the output does not depend on the interpreter's hash seed.

Method, per pattern and side: a shoebox room (a rectangle for the plates) with a source and two
receivers a small distance apart, one per side. Every image source up to the distance needed is
enumerated exactly; the direct sound is left out (the effect's dry path carries it). The first
reflection lands on the side's first time. With N the side's tap count, when the room holds at least
N - 1 more arrivals within the side's span, the span is cut into N - 1 equal slices and the strongest
arrival of each becomes a tap (the strongest left over fill empty slices); a room too large for that
gives its first N arrivals. The room is then stretched (a little, or to the span for the large ones)
so that the last tap lands on the side's last time; the comment at each pattern gives the stretched
dimensions. Times are rounded to whole samples at 48 kHz; taps that land on one sample are moved
apart by a sample.
Gain law of an image of distance d and reflection orders (nx, ny, nz) on the three pairs of walls:
    g = sign * bx^nx * by^ny * bz^nz * d0 / d
with b the walls' reflection factors (low for absorbing surfaces, high for tiles, concrete, water,
metal plates), d0 the distance of the side's first arrival (spherical spreading), and the sign
positive for first-order reflections and drawn per image of higher order with the pattern's
probability of a phase-inverting scatter. Each side's gains are then scaled by one factor, so that
the side's largest gain is 0.9 x 0.68 or its most negative 0.9 x -0.42, whichever comes first.
Pattern 9 ("Cathedral") and the first four taps of each side of pattern 23 ("Large Room") are fixed
values kept digit for digit; the model supplies pattern 23's taps after them (the last fixed tap
stands for the first arrival).
"""

import math
import random
import struct
import sys

SAMPLES_PER_MS = 48
SPEED_OF_SOUND = 343.0  # m/s
GAIN_MAX = 0.68
GAIN_MIN = -0.42
LEVEL = 0.9

# Room kinds: dimensions in metres (None for a plate's depth), reflection factors per pair of walls
# (x, y, floor/ceiling), probability of a negative sign, receiver spacing in metres.
KINDS = {
    "chamber_bright": ((9.0, 7.0, 5.5), (0.92, 0.92, 0.90), 0.25, 0.25),
    "chamber_dark": ((9.0, 7.2, 5.4), (0.70, 0.70, 0.60), 0.30, 0.25),
    "concrete": ((40.0, 28.0, 14.0), (0.95, 0.95, 0.85), 0.15, 0.5),
    "club": ((20.0, 16.0, 6.0), (0.65, 0.70, 0.45), 0.35, 0.4),
    "warehouse": ((50.0, 30.0, 15.0), (0.90, 0.90, 0.80), 0.20, 0.6),
    "church": ((40.0, 18.0, 22.0), (0.85, 0.85, 0.75), 0.30, 0.6),
    "hall_dark": ((36.0, 24.0, 16.0), (0.75, 0.75, 0.60), 0.30, 0.5),
    "hall_bright": ((36.0, 24.0, 16.0), (0.90, 0.90, 0.80), 0.25, 0.5),
    "hall": ((34.0, 24.0, 15.0), (0.85, 0.85, 0.70), 0.25, 0.5),
    "lecture": ((24.0, 22.0, 8.0), (0.70, 0.80, 0.50), 0.30, 0.4),
    "recital": ((30.0, 21.0, 15.0), (0.88, 0.88, 0.75), 0.25, 0.5),
    "plate": ((2.0, 1.0, None), (0.97, 0.97, 1.0), 0.50, 0.3),
    "plate_vocal": ((2.4, 1.2, None), (0.90, 0.90, 1.0), 0.50, 0.3),
    "room": ((8.0, 6.4, 4.0), (0.85, 0.85, 0.70), 0.25, 0.2),
    "bathroom": ((3.0, 2.4, 2.7), (0.95, 0.95, 0.93), 0.10, 0.2),
    "bedroom": ((4.5, 4.0, 2.6), (0.60, 0.60, 0.40), 0.30, 0.2),
    "tiled": ((6.0, 5.0, 3.0), (0.96, 0.96, 0.94), 0.10, 0.2),
    "booth": ((1.0, 1.0, 2.3), (0.90, 0.90, 0.70), 0.20, 0.15),
    "pool": ((50.0, 25.0, 10.0), (0.93, 0.93, 0.95), 0.15, 0.5),
    "gym": ((40.0, 25.0, 12.0), (0.88, 0.88, 0.80), 0.20, 0.5),
    "garage": ((30.0, 27.0, 8.0), (0.90, 0.90, 0.85), 0.20, 0.4),
}

# Name, kind, size factor of the kind's dimensions, (left taps, first, last ms), (right taps, first, last ms).
PATTERNS = [
    ("Bright Chamber", "chamber_bright", 1.0, (63, 0.021, 95.604), (63, 0.021, 96.729)),
    ("Dark Chamber", "chamber_dark", 1.0, (31, 0.021, 99.875), (31, 0.021, 99.896)),
    ("Concrete Venue 1", "concrete", 1.0, (47, 0.021, 99.042), (50, 0.021, 99.042)),
    ("Concrete Venue 2", "concrete", 0.85, (47, 0.021, 99.042), (48, 0.021, 99.042)),
    ("Night Club", "club", 1.0, (64, 22.750, 89.500), (64, 22.750, 93.812)),
    ("Warehouse", "warehouse", 1.0, (44, 0.021, 97.354), (47, 0.021, 99.979)),
    ("Small Church", "church", 0.7, (63, 43.333, 142.708), (64, 54.542, 142.896)),
    ("Medium Church", "church", 1.0, (59, 50.083, 150.000), (61, 63.062, 149.417)),
    ("Large Church", "church", 1.3, (48, 63.188, 161.562), (50, 79.583, 162.833)),
    ("Cathedral", None, 1.0, (8, 65.896, 153.708), (9, 138.271, 164.688)),
    ("Short Dark Hall", "hall_dark", 0.8, (64, 0.021, 67.583), (64, 0.021, 58.688)),
    ("Long Dark Hall", "hall_dark", 1.2, (39, 0.021, 98.688), (38, 0.021, 98.688)),
    ("Bright Hall", "hall_bright", 1.0, (38, 11.958, 110.250), (37, 13.458, 111.708)),
    ("Small Hall", "hall", 0.6, (44, 0.021, 40.146), (49, 0.021, 42.604)),
    ("Medium Hall", "hall", 1.0, (64, 0.021, 90.979), (64, 0.021, 99.958)),
    ("Large Hall", "hall", 1.3, (32, 30.854, 124.042), (34, 29.354, 121.083)),
    ("Lecture Hall", "lecture", 1.0, (38, 0.021, 98.688), (38, 0.021, 98.688)),
    ("Recital Hall", "recital", 1.0, (34, 11.312, 104.333), (38, 12.812, 105.833)),
    ("Small Plate", "plate", 0.7, (64, 3.917, 40.292), (64, 3.688, 37.646)),
    ("Medium Plate", "plate", 1.0, (64, 3.917, 40.292), (64, 3.688, 37.646)),
    ("Large Plate", "plate", 1.3, (64, 3.917, 39.062), (64, 3.688, 39.688)),
    ("Vocal Plate", "plate_vocal", 1.0, (56, 7.396, 103.000), (59, 8.896, 105.958)),
    ("Small Room", "room", 0.8, (64, 11.583, 70.188), (64, 11.583, 82.979)),
    ("Large Room", "room", 1.6, (63, 27.750, 124.479), (63, 27.750, 125.979)),
    ("Bathroom", "bathroom", 1.0, (59, 0.021, 60.583), (57, 0.021, 55.729)),
    ("Bedroom", "bedroom", 1.0, (47, 0.021, 18.229), (49, 0.021, 18.708)),
    ("Tiled Room", "tiled", 1.0, (64, 21.688, 99.417), (64, 21.688, 94.104)),
    ("Phone Booth", "booth", 1.0, (64, 3.917, 45.312), (64, 3.917, 45.833)),
    ("Pool", "pool", 1.0, (61, 31.646, 129.188), (61, 31.646, 125.417)),
    ("Gym", "gym", 1.0, (61, 28.375, 124.833), (61, 28.375, 124.125)),
    ("Garage", "garage", 1.0, (64, 17.271, 93.604), (64, 17.271, 97.500)),
]
TOTAL_TAPS = 3269

# Taps kept as given (time, gain literals).
GIVEN = {
    ("Cathedral", "L"): [("65.89584", "0.5937938"), ("67.39584", "0.6760437"), ("68.89584", "-0.3875403"),
                         ("70.39584", "0.2214817"), ("71.89584", "-0.1256145"), ("150.7083", "0.2292744"),
                         ("152.2083", "0.2636653"), ("153.7083", "-0.1503374")],
    ("Cathedral", "R"): [("138.2708", "0.3724479"), ("139.7708", "0.4236084"), ("141.2708", "-0.2436689"),
                         ("158.4375", "0.4264951"), ("159.9375", "0.4840069"), ("161.4375", "-0.2781035"),
                         ("161.6875", "-0.3861597"), ("163.1875", "-0.4191411"), ("164.6875", "0.2387908")],
    ("Large Room", "L"): [("27.75", "0.388879"), ("27.7708", "0.121824"), ("27.7917", "0.0528231"),
                          ("29.25", "0.620177")],
    ("Large Room", "R"): [("27.75", "0.533201"), ("27.7708", "0.167838"), ("27.7917", "0.0728815"),
                          ("30.75", "0.342798")],
}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def literal(x):
    """Shortest decimal that reads back as the same single-precision value, as a C++ float literal."""
    v = f32(x)
    for digits in range(1, 10):
        s = repr(float("%.*g" % (digits, v)))
        if f32(float(s)) == v:
            break
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def ms_to_samples(ms):
    k = round(ms * SAMPLES_PER_MS)
    assert abs(ms * SAMPLES_PER_MS - k) < 0.03, ms
    return k


def axis_images(length, src, rcv, reach):
    """(offset from the receiver, reflection order) of a wall pair's images within reach."""
    if length is None:
        return [(0.0, 0, None)]
    out = []
    mmax = int(reach / (2.0 * length)) + 2
    for m in range(-mmax, mmax + 1):
        for mirrored, pos, order in ((0, 2.0 * m * length + src, 2 * abs(m)),
                                     (1, 2.0 * m * length - src, abs(2 * m - 1))):
            if abs(pos - rcv) <= reach:
                out.append((pos - rcv, order, (m, mirrored)))
    return out


def arrivals(dims, betas, src, rcv, pneg, seed, count, window):
    """Every reflection at the receiver up to `window` metres after the first one, and at least `count`
    of them: (distance, signed gain factor before spreading), by distance."""
    reach = 2.0 * max(d for d in dims if d is not None) + window
    while True:
        axes = [axis_images(dims[a], src[a], rcv[a], reach) for a in range(3)]
        found = []
        for ox, nx, kx in axes[0]:
            for oy, ny, ky in axes[1]:
                for oz, nz, kz in axes[2]:
                    if nx + ny + nz == 0:
                        continue
                    d = math.sqrt(ox * ox + oy * oy + oz * oz)
                    if d <= reach:
                        found.append((d, (kx, ky, kz), nx, ny, nz))
        found.sort()
        # Complete up to reach: an image's distance is at least its offset on each axis.
        if len(found) >= count and found[0][0] + window <= reach:
            break
        reach *= 2.0
    end = max(found[count - 1][0], found[0][0] + window)
    out = []
    for d, key, nx, ny, nz in found:
        if d > end:
            break
        scattered = nx + ny + nz > 1 and random.Random("%s/%r" % (seed, key)).random() < pneg
        sign = -1.0 if scattered else 1.0
        out.append((d, sign * betas[0] ** nx * betas[1] ** ny * betas[2] ** nz))
    return out


def pick(arr, count, window):
    """`count` arrivals, the first among them. When the room is dense enough the rest are the
    strongest arrival of each of count - 1 equal slices of the window (the strongest left over fill
    empty slices); otherwise the first `count` arrivals (the room is then enlarged to the span)."""
    d0 = arr[0][0]
    inside = [a for a in arr[1:] if a[0] <= d0 + window]
    if len(inside) < count - 1:
        return arr[:count]
    slices = count - 1
    best = {}
    for i, (d, g) in enumerate(inside):
        slot = min(int((d - d0) / window * slices), slices - 1)
        if slot not in best or abs(g) / d > abs(inside[best[slot]][1]) / inside[best[slot]][0]:
            best[slot] = i
    chosen = set(best.values())
    rest = sorted((i for i in range(len(inside)) if i not in chosen), key=lambda i: -abs(inside[i][1]) / inside[i][0])
    chosen.update(rest[:slices - len(chosen)])
    return [arr[0]] + [inside[i] for i in sorted(chosen)]


def generate_side(name, kind, size, side, spec):
    count, first_ms, last_ms = spec
    given = GIVEN.get((name, side), [])
    if kind is None:
        assert len(given) == count
        return [(t, g) for t, g in given], None
    dims, betas, pneg, spacing = KINDS[kind]
    rng = random.Random("%s/room" % name)
    # Same room and source for both sides; each side's receiver sits half the spacing off centre.
    scale = [rng.uniform(0.9, 1.1) for _ in range(3)]
    room = [None if d is None else d * s * size for d, s in zip(dims, scale)]
    src = [0.0 if d is None else d * rng.uniform(0.2, 0.45) for d in room]
    centre = [0.0 if d is None else d * rng.uniform(0.55, 0.8) for d in room]
    rcv = list(centre)
    rcv[1] += (-0.5 if side == "L" else 0.5) * spacing

    anchor_ms = float(given[-1][0]) if given else first_ms
    generated = count - len(given) + (1 if given else 0)  # the last given tap stands for arrival 0
    window = (last_ms - anchor_ms) * 0.001 * SPEED_OF_SOUND
    arr = pick(arrivals(room, betas, src, rcv, pneg, name, generated, window), generated, window)
    d0 = arr[0][0]
    stretch = window / (arr[-1][0] - d0)

    k_anchor = ms_to_samples(anchor_ms)
    k_last = ms_to_samples(last_ms)
    ks = [k_anchor + round((d - d0) * stretch / SPEED_OF_SOUND * 1000.0 * SAMPLES_PER_MS) for d, _ in arr]
    ks[0] = k_anchor
    ks[-1] = k_last
    for i in range(1, len(ks) - 1):
        ks[i] = max(ks[i], ks[i - 1] + 1)
    for i in range(len(ks) - 2, -1, -1):
        ks[i] = min(ks[i], ks[i + 1] - 1)
    assert ks[0] == k_anchor and ks[-1] == k_last

    raw = [g * d0 / d for d, g in arr]
    top = max([g for g in raw if g > 0] + [1e-30])
    bottom = min([g for g in raw if g < 0] + [-1e-30])
    level = LEVEL * min(GAIN_MAX / top, GAIN_MIN / bottom)
    taps = [(literal(k / SAMPLES_PER_MS), literal(g * level)) for k, g in zip(ks, raw)]
    if given:
        taps = [(t, g) for t, g in given] + taps[1:]
    return taps, [round(d * stretch, 1) for d in room if d is not None]


def render():
    lines = []
    lines.append("// Generated by tools/fenvo_er_patterns/fenvo_er_patterns.py; do not edit.")
    lines.append("//")
    for line in __doc__.strip().splitlines()[5:]:
        lines.append(("// " + line).rstrip())
    lines.append("//")
    lines.append("// Include once, at file scope, after ZuRiriDeveERPatterns.h.")
    lines.append("")
    lines.append("namespace ZuRiriDeve {")
    lines.append("")
    entries = []
    total = 0
    for name, kind, size, left, right in PATTERNS:
        ident = "g_ERP" + name.replace(" ", "")
        sides = []
        for side, spec in (("L", left), ("R", right)):
            taps, dims = generate_side(name, kind, size, side, spec)
            assert len(taps) == spec[0]
            total += len(taps)
            sides.append((side, taps, dims))
        if kind is None:
            lines.append("// %s: as given." % name)
        else:
            lines.append("// %s: %s, left %s m, right %s m." % (
                name, kind, " x ".join("%g" % v for v in sides[0][2]), " x ".join("%g" % v for v in sides[1][2])))
        for side, taps, _ in sides:
            lines.append("const TapInfo %s%s[%d] = {" % (ident, side, len(taps)))
            for i in range(0, len(taps), 4):
                lines.append("    " + " ".join("{%s, %s}," % (t if t.endswith("f") else t + "f",
                                                             g if g.endswith("f") else g + "f")
                                                for t, g in taps[i:i + 4]))
            lines.append("};")
        lines.append("")
        entries.append('    {"%s", %d, %sL, %d, %sR},' % (name, left[0], ident, right[0], ident))
    assert total == TOTAL_TAPS, total
    lines.append("const ERPatternInfo g_ERPatternsList[32] = {")
    lines.extend(entries)
    lines.append("    {nullptr, 0, nullptr, 0, nullptr},")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace ZuRiriDeve")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as f:
            if f.read() != render():
                print("%s is not what the generator writes" % argv[2], file=sys.stderr)
                return 1
        return 0
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1], "w", encoding="utf-8") as f:
        f.write(render())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
