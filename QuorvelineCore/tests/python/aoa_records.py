#!/usr/bin/python3
"""The cable's record format, written from its table: an 8-byte header (kind,
three zero bytes, big-endian body length) and the body.

Run as a program it prints random streams as JSON lines, for the C++ decoder to
agree with:
  aoa_records.py SEED COUNT
Each line: {"chunks": [hex...], "records": [{"open": nonce_hex, "flags": F} |
{"data": hex} | {"close": r} | {"status": c} | {"resync": n}]}
Garbage is inserted between records; the decoder skips everything from the
garbage up to the next OPEN and reports the count once.
"""
import json
import random
import struct
import sys

MAGIC = b"QRVLLINK"
MAX_DATA = 262144
OPEN, DATA, CLOSE, STATUS = 1, 2, 3, 4
PATTERN = struct.pack(">B3xI", OPEN, 28) + MAGIC


def record(kind, body):
    return struct.pack(">B3xI", kind, len(body)) + body


def encode_open(nonce, flags=0, version=1, magic=MAGIC):
    assert len(nonce) == 16
    return record(OPEN, magic + struct.pack(">HH", version, flags) + nonce)


def encode_data(data):
    assert 1 <= len(data) <= MAX_DATA
    return record(DATA, data)


def encode_close(reason):
    return record(CLOSE, bytes([reason]))


def encode_status(code):
    return record(STATUS, bytes([code]))


def valid_header(head):
    kind, r1, r2, r3, length = struct.unpack(">BBBBI", head[:8])
    if (r1, r2, r3) != (0, 0, 0):
        return False
    if kind == OPEN:
        return length == 28
    if kind in (CLOSE, STATUS):
        return length == 1
    if kind == DATA:
        return 1 <= length <= MAX_DATA
    return False


def garbage(rng):
    """Bytes the decoder must skip: a broken header, a foreign OPEN, or noise."""
    choice = rng.random()
    if choice < 0.2:
        return encode_open(rng.randbytes(16), version=2)
    if choice < 0.35:
        return encode_open(rng.randbytes(16), magic=b"QRVLLINX")
    if choice < 0.5:  # a known kind whose length is wrong
        kind = rng.choice([OPEN, CLOSE, STATUS, DATA])
        length = {OPEN: 27, CLOSE: 2, STATUS: 0, DATA: MAX_DATA + 1}[kind]
        return struct.pack(">B3xI", kind, length) + rng.randbytes(rng.randint(0, 40))
    while True:
        noise = rng.randbytes(rng.randint(1, 300))
        if len(noise) >= 8 and valid_header(noise):
            continue
        # Fewer than 8 bytes would borrow the next record's bytes as a header.
        if len(noise) < 8 and noise[0] in (OPEN, CLOSE, STATUS, DATA):
            continue
        if PATTERN in noise:
            continue
        return noise


def stream(rng):
    out = b""
    expected = []
    skipping = None  # bytes skipped so far while waiting for an OPEN
    for _ in range(rng.randint(1, 25)):
        roll = rng.random()
        if roll < 0.15:
            piece = garbage(rng)
            if skipping is not None and piece.startswith(PATTERN):
                # The search finds a foreign OPEN's header: it ends the skipped
                # stretch, and the OPEN itself starts the next one.
                expected.append({"resync": skipping})
                skipping = 0
            if skipping is None:
                skipping = 0
            skipping += len(piece)
            out += piece
            continue
        if roll < 0.35:
            nonce = rng.randbytes(16)
            flags = rng.choice([0, 0, 1, 0xFFFF])
            piece = encode_open(nonce, flags=flags)
            if skipping is not None:
                expected.append({"resync": skipping})
                skipping = None
            expected.append({"open": nonce.hex(), "flags": flags})
        elif roll < 0.75:
            size = rng.choice([1, 2, 7, 8, 100, 1000, rng.randint(1, 5000)])
            if rng.random() < 0.01:
                size = MAX_DATA
            data = rng.randbytes(size)
            piece = encode_data(data)
            if skipping is None:
                expected.append({"data": data.hex()})
        elif roll < 0.87:
            reason = rng.randint(0, 255)
            piece = encode_close(reason)
            if skipping is None:
                expected.append({"close": reason})
        else:
            code = rng.randint(0, 255)
            piece = encode_status(code)
            if skipping is None:
                expected.append({"status": code})
        if skipping is not None:
            skipping += len(piece)
        out += piece
    chunks = []
    at = 0
    while at < len(out):
        size = rng.choice([1, 3, 8, 15, 16, 17, 100, 4096, 65536, rng.randint(1, 300000)])
        chunks.append(out[at:at + size].hex())
        at += size
    return {"chunks": chunks, "records": expected}


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        print(json.dumps(stream(rng)))


if __name__ == "__main__":
    main()
