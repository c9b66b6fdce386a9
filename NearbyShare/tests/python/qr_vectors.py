#!/usr/bin/python3
"""QR-code key derivations and a sealed device name, computed independently.

Usage: qr_vectors.py QR_TEXT NAME
Prints the key data, the advertising token, the name key, the name sealed with
AES-GCM (token as associated data), and the endpoint info of a hidden phone
carrying that sealed name, all in hex or base64url.
"""

import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf16(key, info):
    return HKDF(algorithm=hashes.SHA256(), length=16, salt=None, info=info).derive(key)


def endpoint_info(flags, name, qr):
    out = bytes([flags]) + os.urandom(16)
    if not flags & 0x10:
        out += bytes([len(name)]) + name
    return out + bytes([1, len(qr)]) + qr


key_data = unb64url(sys.argv[1])
name = sys.argv[2].encode()
token = hkdf16(key_data, b"advertisingContext")
name_key = hkdf16(key_data, b"encryptionKey")
nonce = os.urandom(12)
sealed = nonce + AESGCM(name_key).encrypt(nonce, name, token)
flipped = bytearray(sealed)
flipped[len(flipped) // 2] ^= 0x01
print(json.dumps({
    "key_data": key_data.hex(),
    "token": token.hex(),
    "name_key": name_key.hex(),
    "hidden_sealed": b64url(endpoint_info(0x12, b"", sealed)),
    "hidden_flipped": b64url(endpoint_info(0x12, b"", bytes(flipped))),
    "named_token": b64url(endpoint_info(0x02, b"Pixel Nomeado", token)),
    "hidden_token": b64url(endpoint_info(0x12, b"", token)),
}))
