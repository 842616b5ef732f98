#!/usr/bin/python3
"""A model of decision-tree resolution written from its description: the best-match walk with
fallback children, the weighted gather and choice, and the probability gate, over the engine's
64-bit linear congruential generator.

As a program it writes seeded random trees with random paths and the audio node each path resolves
to, in the reference-vector format of tests/support/ZuTestReferenceVectors.h. Fields per case:
depth, mode, probability, seed, reject (leaves whose audio node is a multiple of it are refused by
the candidate callback; 0 none), nodes (key, children, weight, probability per node), paths
(depth values each) and results.
"""
import random
import struct
import sys

MASK = (1 << 64) - 1
RAND_MAX = 2147483647


class Rng:
    def __init__(self, seed):
        self.state = seed & MASK

    def draw(self):
        self.state = (self.state * 6364136223846793005 + 1) & MASK
        return (self.state >> 32) >> 1


class Tree:
    def __init__(self, nodes, depth, mode, probability):
        self.nodes = nodes  # [key, children word, weight, probability]
        self.depth = depth
        self.mode = mode
        self.probability = probability

    def kids(self, i):
        w = self.nodes[i][1]
        first, count = w & 0xFFFF, w >> 16
        return list(range(first, first + count))

    def exact(self, i, v):
        for c in self.kids(i):
            if self.nodes[c][0] == v:
                return c
        return None

    def fallback(self, i, v):
        k = self.kids(i)
        if k and self.nodes[k[0]][0] == 0 and v != 0:
            return k[0]
        return None

    def best(self, i, level, path, ok):
        if not self.kids(i):
            return None
        v = path[level]
        last = level + 1 == self.depth

        def attempt(c):
            if last:
                return c if ok(c) else None
            return self.best(c, level + 1, path, ok)

        e = self.exact(i, v)
        if e is not None:
            got = attempt(e)
            if got is not None or last:
                return got
        f = self.fallback(i, v)
        return attempt(f) if f is not None else None

    def gather(self, i, level, path, ok, out):
        if not self.kids(i):
            return
        v = path[level]
        for c in (self.exact(i, v), self.fallback(i, v)):
            if c is None:
                continue
            if level + 1 == self.depth:
                if ok(c):
                    out.append(c)
            else:
                self.gather(c, level + 1, path, ok, out)

    def weighted(self, path, ok, rng):
        cands = []
        self.gather(0, 0, path, ok, cands)
        if not cands:
            return None
        w = [self.nodes[c][2] for c in cands]
        hundred = [c for c in cands if self.nodes[c][2] == 100]
        if hundred:
            return hundred[rng.draw() % len(hundred)]
        r = rng.draw()
        if any(x != 0 for x in w):
            x = r % sum(w)
            for c in cands:
                if self.nodes[c][2] > x:
                    return c
                x -= self.nodes[c][2]
            return None
        return cands[r % len(cands)]

    def resolve(self, path, reject, rng):
        if len(path) != self.depth or not self.nodes:
            return 0

        def ok(c):
            return not (reject and self.nodes[c][1] % reject == 0)

        if self.depth == 0:
            n = 0
        elif self.mode == 1:
            n = self.weighted(path, ok, rng)
        else:
            n = self.best(0, 0, path, ok)
        if n is None:
            return 0
        leaf = self.nodes[n]
        if self.probability > 99 and leaf[3] > 99:
            return leaf[1]
        r = rng.draw()
        return leaf[1] if r * 10000 // RAND_MAX < self.probability * leaf[3] else 0


def random_tree(g, depth):
    """Breadth-first layout; siblings sorted by key, some levels with a fallback child."""
    nodes = [[0, 0, 0, 100]]
    level = [0]
    next_leaf = [1000]
    for d in range(depth):
        nxt = []
        for parent in level:
            count = g.choice([0, 1, 2, 3, 4]) if d else g.choice([1, 2, 3, 4])
            keys = sorted(g.sample(range(1, 9), count))
            if count and g.random() < 0.5:
                keys[0] = 0
                keys = sorted(set(keys))
            first = len(nodes)
            for k in keys:
                if d + 1 == depth:
                    next_leaf[0] += g.randint(1, 9)
                    weight = g.choice([0, 0, 30, 100, 100, g.randint(0, 100)])
                    prob = g.choice([100, 100, 100, 50, g.randint(0, 100)])
                    nodes.append([k, next_leaf[0], weight, prob])
                else:
                    nodes.append([k, 0, 50, 100])
                nxt.append(len(nodes) - 1)
            nodes[parent][1] = first | (len(keys) << 16) if keys else 0
        level = nxt
    if depth == 0:
        nodes[0] = [0, 4242, 50, g.choice([100, 50])]
    return nodes


def random_path(g, tree):
    """Mostly values of the children met on the way down, else any value (0 included)."""
    path, node = [], 0
    for _ in range(tree.depth):
        kids = tree.kids(node) if node is not None else []
        if kids and g.random() < 0.7:
            v = tree.nodes[g.choice(kids)][0]
        else:
            v = g.choice([0, g.randint(1, 9)])
        path.append(v)
        node = tree.exact(node, v) if node is not None else None
    return path


def cases():
    g = random.Random(20261228)
    out = []
    for n in range(60):
        depth = g.choice([0, 1, 2, 2, 3, 3])
        mode = g.choice([0, 1])
        prob = g.choice([100, 100, 50])
        seed = g.randint(1, 1 << 40)
        reject = g.choice([0, 0, 0, 3])
        nodes = random_tree(g, depth)
        tree = Tree(nodes, depth, mode, prob)
        rng = Rng(seed)
        paths, results = [], []
        for _ in range(40):
            path = random_path(g, tree)
            paths.extend(path)
            results.append(tree.resolve(path, reject, rng))
        flat = [x for node in nodes for x in node]
        out.append(("tree %d (depth %d, %s)" % (n, depth, "weighted" if mode else "best match"),
                    {"depth": [depth], "mode": [mode], "probability": [prob], "seed": [seed], "reject": [reject],
                     "nodes": flat, "paths": paths, "results": results}))
    return out


def main(path):
    cs = cases()
    with open(path, "wb") as f:
        for name, fields in cs:
            key = name.encode()
            f.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(fields)))
            for k, v in fields.items():
                kb = k.encode()
                f.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)))
                f.write(struct.pack("<%dd" % len(v), *[float(x) for x in v]))
    print(f"{len(cs)} decision trees written to {path}")


if __name__ == "__main__":
    main(sys.argv[1])
