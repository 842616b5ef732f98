"""Reference codewords and values for the Vorbis codebook tests, written independently of the engine.

Reads the committed library's bytes from its generated source, reads each packed book, assigns codewords
by walking an explicit binary tree (each entry in turn takes the lowest free codeword of its length),
and writes them with the books' lookup values; adds random length sets, complete and not.
"""
import random
import re
import sys

LIB = sys.argv[1]
OUT = sys.argv[2]


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        v = 0
        for i in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v |= ((byte >> (self.pos & 7)) & 1) << i
            self.pos += 1
        return v


def ilog(v):
    return v.bit_length()


def float_value(raw):
    mant = raw & 0x1FFFFF
    exp = (raw >> 21) & 0x3FF
    sign = -1 if raw & 0x80000000 else 1
    return sign * mant * 2.0 ** (exp - 788)


def lookup1_values(entries, dim):
    v = 0
    while (v + 1) ** dim <= entries:
        v += 1
    return v


def read_packed(data):
    b = Bits(data)
    dim, entries = b.read(4), b.read(14)
    lengths = [0] * entries
    if b.read(1):
        length, done = b.read(5) + 1, 0
        while done < entries:
            run = b.read(ilog(entries - done))
            for i in range(done, done + run):
                lengths[i] = length
            done += run
            length += 1
    else:
        width, sparse = b.read(3), b.read(1)
        for i in range(entries):
            if not sparse or b.read(1):
                lengths[i] = b.read(width) + 1
    book = {"dim": dim, "entries": entries, "lengths": lengths, "lookup": b.read(1)}
    if book["lookup"]:
        book["min"], book["delta"] = float_value(b.read(32)), float_value(b.read(32))
        bits = b.read(4) + 1
        b.read(1)
        book["values"] = [b.read(bits) for _ in range(lookup1_values(entries, dim))]
    return book


def codewords(lengths):
    """Explicit tree: a node is None (free), 'leaf', or [left, right]. None when over-specified."""
    root = [None]

    def take(slot, depth, want):
        # slot is a one-element list holding the node; returns the codeword string or None
        node = slot[0]
        if node == "leaf":
            return None
        if depth == want:
            if node is None:
                slot[0] = "leaf"
                return ""
            return None
        if node is None:
            node = slot[0] = [[None], [None]]
        for bit in (0, 1):
            got = take(node[bit], depth + 1, want)
            if got is not None:
                return str(bit) + got
        return None

    # One used entry: its length must be 1, and it sinks one bit.
    if sum(1 for l in lengths if l) == 1:
        return [None if l == 0 else "0" for l in lengths] if max(lengths) == 1 else None
    out = []
    for l in lengths:
        if l == 0:
            out.append(None)
            continue
        c = take(root, 0, l)
        if c is None:
            return None
        out.append(c)
    return out


def write_book(f, name, book):
    codes = codewords(book["lengths"])
    f.write("book %s %d %d %d %d\n" % (name, book["dim"], book["entries"], book["lookup"], codes is not None))
    f.write("lengths %s\n" % " ".join(map(str, book["lengths"])))
    if codes is not None:
        f.write("codes %s\n" % " ".join(c if c is not None else "-" for c in codes))
    if book["lookup"]:
        f.write("lookup %r %r %s\n" % (book["min"], book["delta"], " ".join(map(str, book["values"]))))


src = open(LIB).read()
body = src[src.index("g_packedCodebookData"):src.index("g_packedCodebooks[ZU")]
data = bytes(int(x, 16) for x in re.findall(r"0x([0-9A-F]{2})", body))
offsets = [int(x) for x in re.findall(r"g_packedCodebookData \+ (\d+)", src)]
rng = random.Random(45)
with open(OUT, "w") as f:
    for i in range(len(offsets) - 1):
        write_book(f, "library%d" % i, read_packed(data[offsets[i]:offsets[i + 1]]))
    # Random length sets: complete trees (split leaves at random), and with entries left out or added.
    for case in range(300):
        lengths = [0]
        target = rng.choice([2, 3, 5, 17, 100, 600])
        while len(lengths) < target:
            i = rng.randrange(len(lengths))
            if lengths[i] >= 22:
                continue
            lengths[i:i + 1] = [lengths[i] + 1, lengths[i] + 1]
        rng.shuffle(lengths)
        kind = case % 3
        if kind == 1:
            lengths = [l if rng.random() < 0.8 else 0 for l in lengths]
            if not any(lengths):
                lengths[0] = 3
        elif kind == 2:
            lengths.insert(rng.randrange(len(lengths) + 1), rng.randint(1, 22))
        write_book(f, "random%d" % case, {"dim": 1, "entries": len(lengths), "lengths": lengths, "lookup": 0})
    write_book(f, "one_entry", {"dim": 1, "entries": 1, "lengths": [1], "lookup": 0})
    write_book(f, "one_used_of_three", {"dim": 1, "entries": 3, "lengths": [0, 1, 0], "lookup": 0})
    write_book(f, "one_entry_of_length_5", {"dim": 1, "entries": 1, "lengths": [5], "lookup": 0})
    write_book(f, "lengths_1_and_22",
               {"dim": 1, "entries": 23, "lengths": [1] + list(range(2, 23)) + [22], "lookup": 0})
