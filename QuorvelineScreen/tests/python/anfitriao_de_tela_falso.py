#!/usr/bin/python3
"""A fake screen host for the simulated tablet's tests: TLS 1.3 on an
ephemeral 127.0.0.1 port, only the expected tablet certificate admitted,
then one scripted scenario replaying an H.264 stream (Annex-B with access
unit delimiters) and reading what the tablet answers until it leaves.

usage: anfitriao_de_tela_falso.py CERT_DER KEY_PEM TABLET_CERT_DER STREAM SCENARIO PORT_FILE
"""
import hashlib
import json
import os
import socket
import ssl
import struct
import sys
import time
import uuid

JSON, CODEC_CONFIG, FRAME, BYE = 0x01, 0x12, 0x13, 0x1F


def frame(kind, payload):
    return struct.pack(">IB", len(payload), kind) + payload


def envelope(kind, payload):
    msg = {"v": 1, "id": str(uuid.uuid4()), "ts": int(time.time() * 1000),
           "type": kind, "payload": payload}
    return json.dumps(msg, sort_keys=True, separators=(",", ":")).encode()


def session(width, height):
    return frame(JSON, envelope("screen.session", {
        "proto": 1, "session": 1, "codec": "h264", "mime": "video/avc",
        "width": width, "height": height, "fps": 25, "bitrateKbps": 2000,
        "mode": "extend", "refresh": "idr",
        "content": {"x": 0, "y": 0, "w": width, "h": height},
        "input": {"enabled": False, "reason": "disabled"}}))


def nal_units(data):
    units, i, start = [], 0, None
    while i + 3 <= len(data):
        if data[i:i + 3] == b"\x00\x00\x01":
            if start is not None:
                end = i - 1 if i > 0 and data[i - 1] == 0 else i
                units.append(data[start:end])
            i += 3
            start = i
        else:
            i += 1
    if start is not None:
        units.append(data[start:])
    return units


def access_units(data):
    """(parameter sets, [(is_key, [nal, ...]), ...]) from an AUD-delimited stream."""
    sets, aus = [], []
    for nal in nal_units(data):
        kind = nal[0] & 0x1F
        if kind == 9:
            aus.append([False, []])
        elif kind in (7, 8):
            if nal not in sets:
                sets.append(nal)
        elif aus:
            aus[-1][1].append(nal)
            if kind == 5:
                aus[-1][0] = True
    return sets, aus


def annexb(nals, code=b"\x00\x00\x00\x01"):
    return b"".join(code + n for n in nals)


def video_frame(frame_id, key, t_cap, au):
    header = struct.pack(">IHHqqq", frame_id, 1 if key else 0, 0, t_cap, 0, 0)
    return frame(FRAME, header + au)


def scenario(name, sets, aus, width, height):
    config = frame(CODEC_CONFIG, annexb(sets))
    first = video_frame(0, True, 1_000_000, annexb(aus[0][1]))
    out = [session(width, height)]
    if name == "segunda-sessao":
        out.append(session(width, height))
    if name == "bye-vazio":
        out += [config, first]
        out.append(frame(BYE, b""))
        return out
    # One broken rule each, then a goodbye so that the tablet ends at once.
    if name == "config-antes-da-sessao":
        return [config, session(width, height), frame(BYE, b"\x00")]
    if name == "start-code-3":
        return out + [frame(CODEC_CONFIG, annexb(sets, b"\x00\x00\x01")), frame(BYE, b"\x00")]
    if name == "primeiro-nao-key":
        return out + [config, video_frame(0, False, 1_000_000, annexb(aus[1][1])),
                      frame(BYE, b"\x00")]
    if name == "duas-keys-sem-config":
        return out + [config, first, video_frame(1, True, 2_000_000, annexb(aus[0][1])),
                      frame(BYE, b"\x00")]
    if name == "ids-3-para-5":
        return out + [config, first] + [video_frame(i, False, (i + 1) * 1_000_000,
                                                    annexb(aus[1][1])) for i in (1, 2, 3, 5)] \
            + [frame(BYE, b"\x00")]
    if name == "tcap-no-mesmo-us":
        return out + [config, first, video_frame(1, False, 1_000_999, annexb(aus[1][1])),
                      frame(BYE, b"\x00")]
    out.append(config)
    for i, (key, nals) in enumerate(aus):
        if key and i > 0:
            out.append(config)
        out.append(video_frame(i, key, (i + 1) * 40_000_000, annexb(nals)))
    return out


def main():
    cert_der, key_pem, tablet_der, stream, name, port_file = sys.argv[1:7]
    with open(tablet_der, "rb") as f:
        tablet = f.read()
    width, height = int(os.environ.get("LARGURA", "176")), int(os.environ.get("ALTURA", "144"))
    with open(cert_der, "rb") as f:
        cert_pem = ssl.DER_cert_to_PEM_cert(f.read())
    cert_file = port_file + ".cert.pem"
    with open(cert_file, "w") as f:
        f.write(cert_pem)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    ctx.load_cert_chain(cert_file, key_pem)
    # The tablet's own self-signed certificate is the only trust anchor, and
    # its fingerprint is compared again once connected.
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(cadata=tablet)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, port_file)
    listener.settimeout(20)
    raw, _ = listener.accept()
    conn = ctx.wrap_socket(raw, server_side=True)
    der = conn.getpeercert(binary_form=True)
    if der is None or hashlib.sha256(der).digest() != hashlib.sha256(tablet).digest():
        conn.close()
        return 4
    with open(stream, "rb") as f:
        sets, aus = access_units(f.read())
    conn.settimeout(10)
    for chunk in scenario(name, sets, aus, width, height):
        conn.sendall(chunk)
    try:
        while conn.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
