#!/usr/bin/python3
"""A model of the random container's draw, written from its description: the shared 64-bit linear
congruential generator, the new cycle, the weighted and unweighted walks, normal-mode avoid-repeat
bookkeeping and shuffle.

As a program it writes one case per table row (fields: shuffle, avoid, seed, weights, picks) in the
reference-vector format of tests/support/ZuTestReferenceVectors.h. render_ranseq_e2e.py imports
picks() for the pick sequence of a rendered bank.
"""
import struct
import sys

MASK = (1 << 64) - 1


class Rng:
    def __init__(self, seed):
        self.state = seed & MASK

    def draw(self):
        self.state = (self.state * 6364136223846793005 + 1) & MASK
        return (self.state >> 32) >> 1


def picks(weights, shuffle, avoid, seed, count):
    n = len(weights)
    rng = Rng(seed)
    weighted = any(w != 50000 for w in weights)
    total = sum(weights) if weighted else 50000 * n
    st = dict(total=total, remaining=total, items=n, counter=n, avoid=[], played=[False] * n, blocked=[False] * n)

    def can_play(p):
        if shuffle:
            return not st["played"][p] and not st["blocked"][p]
        return avoid == 0 or not st["blocked"][p]

    def update_normal(p):
        if avoid == 0:
            return
        st["items"] -= 1
        st["avoid"].append(p)
        st["blocked"][p] = True
        st["remaining"] -= weights[p]
        k = min(avoid, n - 1)
        if len(st["avoid"]) > k:
            o = st["avoid"].pop(0)
            st["blocked"][o] = False
            st["remaining"] += weights[o]
            st["items"] += 1

    out = []
    for _ in range(count):
        if st["counter"] == 0:
            st["counter"] = n
            st["played"] = [False] * n
            st["blocked"] = [False] * n
            w, c = st["total"], n
            for p in st["avoid"]:
                st["blocked"][p] = True
                w -= weights[p]
                c -= 1
            if shuffle:
                st["remaining"] = w
            st["items"] = c
        v = rng.draw()
        if weighted:
            r = v % st["remaining"]
            s, i = -1, 0
            while s < r:
                if can_play(i):
                    s += weights[i]
                i += 1
        else:
            r = v % st["items"]
            c, i = -1, 0
            while True:
                if can_play(i):
                    c += 1
                i += 1
                if not c < r:
                    break
        p = i - 1
        if not shuffle:
            if not st["played"][p]:
                st["played"][p] = True
                st["counter"] -= 1
            update_normal(p)
        else:
            st["remaining"] -= weights[p]
            st["items"] -= 1
            st["counter"] -= 1
            st["played"][p] = True
            st["avoid"].append(p)
            st["blocked"][p] = True
            k = min(max(avoid, 1), n - 1)
            if len(st["avoid"]) > k:
                o = st["avoid"].pop(0)
                st["blocked"][o] = False
                if not st["played"][o]:
                    st["remaining"] += weights[o]
                    st["items"] += 1
        out.append(p)
    return out


CASES = [
    ("normal, avoid 0", [50000] * 4, 0, 0, 1, 8),
    ("normal, avoid 1", [50000] * 4, 0, 1, 1, 8),
    ("normal, avoid 2", [50000] * 4, 0, 2, 1, 8),
    ("shuffle, avoid 0", [50000] * 4, 1, 0, 1, 8),
    ("shuffle, avoid 2", [50000] * 4, 1, 2, 1, 8),
    ("weighted 1:3", [50000, 150000], 0, 0, 1, 8),
    ("weighted 1:3, seed 99", [50000, 150000], 0, 0, 99, 8),
    ("step container of the render, seed 1", [50000] * 3, 0, 1, 1, 8),
    ("weighted, avoid 3", [1000 * (1 + (i * 7) % 13) for i in range(40)], 0, 3, 7, 200),
    ("weighted shuffle, avoid 2", [1000 * (1 + (i * 5) % 11) for i in range(40)], 1, 2, 11, 200),
    ("weighted with zero weights, avoid 1", [0, 50000, 0, 20000, 0, 0, 90000, 1], 0, 1, 3, 100),
]


def main(path):
    with open(path, "wb") as f:
        for name, weights, shuffle, avoid, seed, count in CASES:
            fields = {"shuffle": [shuffle], "avoid": [avoid], "seed": [seed], "weights": weights,
                      "picks": picks(weights, shuffle, avoid, seed, count)}
            key = name.encode()
            f.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(fields)))
            for k, v in fields.items():
                kb = k.encode()
                f.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)))
                f.write(struct.pack("<%dd" % len(v), *[float(x) for x in v]))
    print(f"{len(CASES)} selection tables written to {path}")


if __name__ == "__main__":
    main(sys.argv[1])
