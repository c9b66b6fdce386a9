#!/usr/bin/env python3
"""Writes a stream of screen-channel frames with `struct`, independently of
the C++ encoder, and says where to cut it and what a reader must find in it.

Prints one JSON object: {"stream_hex", "cuts": [offsets], "items": [...]},
each item {"type": T, "payload_hex": H} for an accepted type or
{"type": T, "discarded": N} for a skipped one. The seed is the first argument.
"""
import json
import random
import struct
import sys


def accepted(t):
    return t == 0x01 or 0x12 <= t <= 0x1F or 0x40 <= t <= 0x4F


def window(t):
    return {0x01: (2, 65536), 0x12: (5, 1 << 23), 0x13: (32, 1 << 23), 0x14: (40, 256),
            0x15: (1, 256), 0x16: (8, 256), 0x17: (24, 256), 0x1F: (1, 1025),
            0x40: (24, 256)}.get(t, (0, 1 << 23))


def main():
    rng = random.Random(int(sys.argv[1]))
    stream = bytearray()
    items = []
    for _ in range(rng.randint(20, 60)):
        t = rng.choice([0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x1F,
                        0x40, 0x4F, 0x00, 0x20, 0x99, 0xFF])
        low, high = window(t)
        n = rng.randint(low, min(high, low + rng.choice([0, 3, 40, 300, 70000])))
        payload = bytes(rng.getrandbits(8) for _ in range(n))
        stream += struct.pack(">IB", n, t) + payload
        if accepted(t):
            items.append({"type": t, "payload_hex": payload.hex()})
        else:
            items.append({"type": t, "discarded": n})
    cuts = sorted(rng.sample(range(1, len(stream)), min(len(stream) - 1, rng.randint(1, 80))))
    print(json.dumps({"stream_hex": stream.hex(), "cuts": cuts, "items": items}))


if __name__ == "__main__":
    main()
