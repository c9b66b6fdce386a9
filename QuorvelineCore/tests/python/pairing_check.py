#!/usr/bin/env python3
"""Computes the pairing proof and the six-digit pairing code independently.

Usage: pairing_check.py TOKEN_HEX SERVER_FP_HEX CLIENT_FP_HEX
Prints the proof in hex on the first line and the code on the second.
"""
import hashlib
import hmac
import sys

PROOF_LABEL = b"quorveline-pair-v1"
CODE_LABEL = b"quorveline-pair-code-v1"


def main() -> int:
    token, server, client = (bytes.fromhex(arg) for arg in sys.argv[1:4])
    proof = hmac.new(token, PROOF_LABEL + server + client, hashlib.sha256).hexdigest()
    first, second = sorted([server, client])
    digest = hashlib.sha256(CODE_LABEL + first + second).digest()
    code = "%06d" % (int.from_bytes(digest[:4], "big") % 1000000)
    print(proof)
    print(code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
