#!/usr/bin/python3
"""A model of a 3D automation path's walk, written from its description: segments from vertex to
vertex, each lasting its duration rounded up to buffer ticks, every point jittered by the list's
ranges (x, then z by the Y range, then y by the Z range) with the engine's 64-bit linear congruential
generator, lists chained in sequence or random order with the played-flags cycle, and looping.

As a program it writes one case per table row (fields: seed, mode, looping, tick, lists, ticks,
positions) in the reference-vector format of tests/support/ZuTestReferenceVectors.h. A list is
encoded as: vertex count, range x, y, z, then x, y, z, duration per vertex.
"""
import sys

import numpy as np

from reference_vectors import write_cases

MASK = (1 << 64) - 1
f32 = np.float32


class Rng:
    def __init__(self, seed):
        self.state = seed & MASK

    def draw(self):
        self.state = (self.state * 6364136223846793005 + 1) & MASK
        return (self.state >> 32) >> 1


class Path:
    def __init__(self, lists, mode, looping, tick_ms, rng):
        self.lists, self.mode, self.looping, self.tick_ms, self.rng = lists, mode, looping, tick_ms, rng
        self.n = len(lists)
        self.played = [False] * self.n
        self.index = 0
        self.cur = 0
        if mode & 1:
            i = rng.draw() % self.n
            self.pick(i)
            if mode == 3:
                self.index = self.cur = i
        self.running = False

    def ticks(self, ms):
        if ms <= 0:
            return 1
        return max(1, -(-ms // self.tick_ms))

    def jitter(self, v):
        rx, ry, rz = self.lists[self.cur][0]
        u = [f32(self.rng.draw()) * f32(2.0 ** -30) - f32(1) for _ in range(3)]
        return np.array([v[0] + float(u[0] * f32(rx)), v[1] + float(u[2] * f32(rz)), v[2] + float(u[1] * f32(ry))])

    def pick(self, i):
        ended = all(self.played)
        if ended:
            self.played = [False] * self.n
        self.played[i] = True
        return ended

    def next_list(self):
        if self.mode & 1:
            i = self.rng.draw() % self.n
            ended = self.pick(i)
            self.index = i
            if self.mode == 3:
                self.cur = i
        else:
            i = self.index + 1
            ended = i >= self.n
            if ended:
                i = 0
            self.index = i
            if self.mode == 2:
                self.cur = i
        if not (self.mode & 2):
            return False
        if ended and not self.looping:
            return False
        self.vertex = 0
        return True

    def start(self, tick):
        verts = self.lists[self.cur][1]
        self.vertex = 1
        self.duration = self.ticks(verts[0][3])
        v0 = np.array(verts[0][:3], dtype=float)
        if len(verts) == 1:
            self.start_pos, self.direction = v0, np.zeros(3)
        elif len(verts) == 2 and verts[0][:3] == verts[1][:3]:
            self.start_pos, self.direction = self.jitter(v0), np.zeros(3)
        else:
            self.start_pos = self.jitter(v0)
            self.direction = self.jitter(np.array(verts[1][:3], dtype=float)) - self.start_pos
        self.running = True
        self.t0, self.t1 = tick, tick + self.duration
        self.position = self.start_pos.copy()
        if not (self.mode & 2):
            self.next_list()

    def update(self, tick):
        t = min(1.0, max(0.0, (tick - self.t0) / self.duration))
        self.position = self.start_pos + t * self.direction
        if tick >= self.t1:
            self.next_vertex()

    def next_vertex(self):
        verts = self.lists[self.cur][1]
        if self.vertex < len(verts):
            self.start_pos = self.jitter(np.array(verts[self.vertex][:3], dtype=float))
            self.duration = self.ticks(verts[self.vertex][3])
            self.vertex += 1
        if self.vertex >= len(self.lists[self.cur][1]):
            if not self.next_list():
                self.running = False
                return
        end = self.jitter(np.array(self.lists[self.cur][1][self.vertex][:3], dtype=float))
        self.t0 = self.t1
        self.t1 += self.duration
        self.direction = end - self.start_pos
        self.duration = self.duration


def walk(lists, mode, looping, tick_ms, seed, count):
    p = Path(lists, mode, looping, tick_ms, Rng(seed))
    p.start(0)
    out = [p.position.copy()]
    for tick in range(1, count + 1):
        if p.running:
            p.update(tick)
        out.append(p.position.copy())
    return out


A = ((0.0, 0.0, 0.0), [(0, 0, 1, 2000), (0, 0, 100, 0)])
B = ((10.0, 4.0, 2.0), [(1, 2, 3, 25), (-5, 8, 40, 99), (7, -3, 2, 0), (0, 0, 0, 310)])
C = ((0.5, 0.0, 3.0), [(20, 20, 20, 60), (-20, 0, 5, 30)])
D = ((2.0, 2.0, 2.0), [(3, 3, 3, 40)])

CASES = [
    ("step sequence, one straight path", [A], 0, False, 10, 1, 230),
    ("continuous sequence, three lists, not looping", [B, C, D], 2, False, 10, 5, 120),
    ("continuous sequence, looping", [B, C, D], 2, True, 10, 5, 300),
    ("continuous random, looping", [B, C, D], 3, True, 10, 77, 300),
    ("continuous random, not looping", [C, D], 3, False, 21, 3, 200),
    ("step random", [C, B], 1, False, 10, 12, 60),
]


def encode(lists):
    out = []
    for rng, verts in lists:
        out += [len(verts), *rng]
        for v in verts:
            out += list(v)
    return out


def main(path):
    out = []
    for name, lists, mode, looping, tick, seed, count in CASES:
        pos = walk(lists, mode, looping, tick, seed, count)
        out.append((name, {"seed": [seed], "mode": [mode], "looping": [int(looping)], "tick": [tick],
                           "lists": encode(lists), "ticks": [count], "positions": [c for p in pos for c in p]}))
    write_cases(path, out)
    print(f"{len(CASES)} path walks written to {path}")


if __name__ == "__main__":
    main(sys.argv[1])
