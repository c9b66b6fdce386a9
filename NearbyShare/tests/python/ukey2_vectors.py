#!/usr/bin/python3
"""Reference values of the key agreement, computed independently of the engine."""

import hashlib
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def hkdf(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


def pin_of(key):
    h, m = 0, 1
    for b in key:
        v = h + (b - 256 if b > 127 else b) * m
        h = abs(v) % 9973 * (1 if v >= 0 else -1)
        m = (m * 31) % 9973
    return "%04d" % abs(h)


client_scalar = int.from_bytes(hashlib.sha256(b"client key").digest(), "big")
server_scalar = int.from_bytes(hashlib.sha256(b"server key").digest(), "big")
client = ec.derive_private_key(client_scalar, ec.SECP256R1())
server = ec.derive_private_key(server_scalar, ec.SECP256R1())
client_init = bytes(range(40))
server_init = bytes(range(100, 170))

shared = server.exchange(ec.ECDH(), client.public_key())
secret = hashlib.sha256(shared).digest()
auth = hkdf(secret, b"UKEY2 v1 auth", client_init + server_init)
nxt = hkdf(secret, b"UKEY2 v1 next", client_init + server_init)
d2d = hashlib.sha256(b"D2D").digest()
salt = hashlib.sha256(b"SecureMessage").digest()
ck = hkdf(nxt, d2d, b"client")
sk = hkdf(nxt, d2d, b"server")
pub = client.public_key().public_numbers()

print(json.dumps({
    "server_scalar": server_scalar.to_bytes(32, "big").hex(),
    "client_x": pub.x.to_bytes(32, "big").hex(),
    "client_y": pub.y.to_bytes(32, "big").hex(),
    "client_init": client_init.hex(),
    "server_init": server_init.hex(),
    "auth": auth.hex(),
    "pin": pin_of(auth),
    "decrypt": hkdf(ck, salt, b"ENC:2").hex(),
    "recv_hmac": hkdf(ck, salt, b"SIG:1").hex(),
    "encrypt": hkdf(sk, salt, b"ENC:2").hex(),
    "send_hmac": hkdf(sk, salt, b"SIG:1").hex(),
    "pins": {
        "zeros": pin_of(bytes(32)),
        "ones": pin_of(bytes([1]) * 32),
        "ff": pin_of(bytes([0xFF]) * 32),
        "counting": pin_of(bytes(range(32))),
    },
}))
