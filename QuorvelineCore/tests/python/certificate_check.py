#!/usr/bin/env python3
"""Checks a device certificate (DER file) independently of the C++ code.

Usage: certificate_check.py CERT_DER_PATH EXPECTED_COMMON_NAME
Prints "ok" and exits 0, or prints the failed check and exits 1.
"""
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, ExtensionOID, NameOID


def main() -> int:
    path, expected_cn = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        cert = x509.load_der_x509_certificate(f.read())

    checks = []

    def check(name, condition):
        checks.append((name, bool(condition)))

    public_key = cert.public_key()
    try:
        public_key.verify(cert.signature, cert.tbs_certificate_bytes,
                          ec.ECDSA(cert.signature_hash_algorithm))
        check("signature verifies with its own key", True)
    except Exception as error:  # noqa: BLE001 - any failure is the finding
        check("signature verifies with its own key: %s" % error, False)

    check("version 3", cert.version == x509.Version.v3)
    check("sha256 signature", isinstance(cert.signature_hash_algorithm, hashes.SHA256))
    check("P-256 key", isinstance(public_key, ec.EllipticCurvePublicKey)
          and public_key.curve.name == "secp256r1")
    names = cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
    check("one common name", len(names) == 1 and len(cert.subject.rdns) == 1)
    check("common name", names and names[0].value == expected_cn)
    check("issuer equals subject", cert.issuer == cert.subject)
    check("serial positive and at most 20 bytes",
          0 < cert.serial_number < (1 << 160))

    exts = list(cert.extensions)
    check("three extensions in order",
          [e.oid for e in exts] == [ExtensionOID.BASIC_CONSTRAINTS, ExtensionOID.KEY_USAGE,
                                    ExtensionOID.EXTENDED_KEY_USAGE])
    if len(exts) == 3:
        check("criticality", [e.critical for e in exts] == [True, True, False])
        check("basicConstraints is an empty SEQUENCE", exts[0].value.public_bytes() == b"\x30\x00")
        check("keyUsage digitalSignature+keyAgreement",
              exts[1].value.public_bytes() == b"\x03\x02\x03\x88")
        check("extKeyUsage serverAuth, clientAuth",
              list(exts[2].value) == [ExtendedKeyUsageOID.SERVER_AUTH,
                                      ExtendedKeyUsageOID.CLIENT_AUTH])

    failed = [name for name, ok in checks if not ok]
    if failed:
        print("\n".join(failed))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
