"""Writes reference cases in the format of tests/support/ZuTestReferenceVectors.h: per case u32 name
length, name, u32 field count, then per field u32 key length, key, u32 value count, float64 values."""
import struct


def write_cases(path, cases):
    """cases: a list of (name, {field: values})."""
    with open(path, "wb") as f:
        for name, fields in cases:
            key = name.encode()
            f.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(fields)))
            for k, v in fields.items():
                kb = k.encode()
                f.write(struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(v)))
                f.write(struct.pack("<%dd" % len(v), *[float(x) for x in v]))
