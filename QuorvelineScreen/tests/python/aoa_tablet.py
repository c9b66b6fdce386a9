#!/usr/bin/python3
"""A tablet on the accessory cable, for tests. Its end of the bulk pipes is the
socket inherited as file descriptor FD; through OPEN/DATA/CLOSE records it runs
TLS 1.3 (ssl.MemoryBIO) to whatever the computer relays the connection to.
JSON lines on stdin, one answer per line:

  {"op": "identity"}                      key and certificate (as control_peer)
  {"op": "open"}                          OPEN, then the TLS handshake
  {"op": "screen_hello"} / {"op": "hello"}
  {"op": "recv", "timeout": 10}           next control frame that is not a ping
  {"op": "echo", "bytes": N}              N random bytes through TLS, read back
  {"op": "raw", "data_hex": H}            bytes as they are (garbage, STATUS...)
  {"op": "close", "reason": 0}            CLOSE record
  {"op": "wait_close", "timeout": 10}     the next CLOSE from the computer
  {"op": "echo_server"}                   a TLS echo server on 127.0.0.1 (a thread)

usage: aoa_tablet.py FD
"""
import hashlib
import json
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "QuorvelineCore", "tests", "python"))

import aoa_records  # noqa: E402
import control_peer  # noqa: E402

cable = socket.socket(fileno=int(sys.argv[1]))
tablet = {"buffer": b"", "tls": None, "incoming": None, "outgoing": None, "closes": [],
          "plain": b"", "max_record": 0}


def flush():
    out = tablet["outgoing"].read()
    for at in range(0, len(out), aoa_records.MAX_DATA):
        cable.sendall(aoa_records.encode_data(out[at:at + aoa_records.MAX_DATA]))


def pump(timeout):
    """Reads what the cable has within timeout; DATA feeds TLS. False at eof."""
    ready, _, _ = select.select([cable], [], [], max(0, timeout))
    if not ready:
        return True
    chunk = cable.recv(1 << 20)
    if not chunk:
        return False
    tablet["buffer"] += chunk
    buf = tablet["buffer"]
    while len(buf) >= 8:
        kind, length = struct.unpack(">B3xI", buf[:8])
        if len(buf) < 8 + length:
            break
        body = buf[8:8 + length]
        tablet["max_record"] = max(tablet["max_record"], 8 + length)
        buf = buf[8 + length:]
        if kind == aoa_records.DATA:
            tablet["incoming"].write(body)
        elif kind == aoa_records.CLOSE:
            tablet["closes"].append(body[0])
    tablet["buffer"] = buf
    return True


def open_tunnel(_cmd):
    cable.sendall(aoa_records.encode_open(os.urandom(16)))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(control_peer.state["cert"], control_peer.state["key"])
    tablet["incoming"] = ssl.MemoryBIO()
    tablet["outgoing"] = ssl.MemoryBIO()
    tablet["plain"] = b""
    tablet["closes"] = []
    tablet["tls"] = context.wrap_bio(tablet["incoming"], tablet["outgoing"])
    deadline = time.time() + 10
    while True:
        try:
            tablet["tls"].do_handshake()
            flush()
            return {"ok": True, "version": tablet["tls"].version()}
        except ssl.SSLWantReadError:
            flush()
        if tablet["closes"]:
            return {"error": "closed", "reason": tablet["closes"][0]}
        if time.time() > deadline or not pump(deadline - time.time()):
            return {"error": "handshake"}


def send_plain(data):
    tablet["tls"].write(data)
    flush()


def read_plain(deadline):
    """Decrypts what has arrived; False at eof or CLOSE."""
    while True:
        try:
            tablet["plain"] += tablet["tls"].read(1 << 20)
        except ssl.SSLWantReadError:
            break
        except ssl.SSLZeroReturnError:
            return False
    if tablet["closes"]:
        return False
    return pump(min(0.05, max(0, deadline - time.time())))


def recv(cmd):
    deadline = time.time() + cmd.get("timeout", 10)
    while True:
        buf = tablet["plain"]
        if len(buf) >= 5:
            length, frame_type = struct.unpack(">IB", buf[:5])
            if len(buf) >= 5 + length:
                tablet["plain"] = buf[5 + length:]
                if frame_type == 3:
                    continue
                answer = {"frame_type": frame_type}
                if frame_type == 1:
                    answer["message"] = json.loads(buf[5:5 + length])
                return answer
        if time.time() > deadline:
            return {"timeout": True}
        if not read_plain(deadline):
            return {"eof": True, "closes": tablet["closes"]}


def echo(cmd):
    total = cmd["bytes"]
    sent = hashlib.sha256()
    got = hashlib.sha256()
    written = received = 0
    deadline = time.time() + cmd.get("timeout", 120)
    tablet["max_record"] = 0
    while received < total:
        if written < total and written - received < (4 << 20):
            piece = os.urandom(min(65536, total - written))
            sent.update(piece)
            send_plain(piece)
            written += len(piece)
        if not read_plain(deadline if written >= total else time.time()):
            return {"error": "eof", "received": received}
        if tablet["plain"]:
            got.update(tablet["plain"])
            received += len(tablet["plain"])
            tablet["plain"] = b""
        if time.time() > deadline:
            return {"error": "timeout", "received": received}
    return {"ok": True, "same": sent.digest() == got.digest(), "received": received,
            "max_record": tablet["max_record"]}


def wait_close(cmd):
    deadline = time.time() + cmd.get("timeout", 10)
    while not tablet["closes"]:
        if time.time() > deadline:
            return {"timeout": True}
        if not pump(deadline - time.time()):
            return {"eof": True}
    return {"reason": tablet["closes"].pop(0)}


def echo_server(_cmd):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(control_peer.state["cert"], control_peer.state["key"])
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            raw, _ = listener.accept()
            try:
                link = context.wrap_socket(raw, server_side=True)
                while True:
                    data = link.recv(1 << 20)
                    if not data:
                        break
                    link.sendall(data)
            except (OSError, ssl.SSLError):
                pass
            finally:
                raw.close()

    threading.Thread(target=serve, daemon=True).start()
    return {"port": listener.getsockname()[1]}


def main():
    for line in sys.stdin:
        cmd = json.loads(line)
        op = cmd["op"]
        try:
            if op == "identity":
                answer = control_peer.make_identity()
            elif op == "open":
                answer = open_tunnel(cmd)
            elif op == "hello":
                payload = {"versions": [1], "role": "control",
                           "deviceId": control_peer.state["device_id"],
                           "displayName": "Tablet de teste", "platform": "android",
                           "appVersion": "9.9", "capabilities": []}
                send_plain(control_peer.frame_bytes(
                    1, control_peer.envelope("session.hello", payload)))
                answer = {"ok": True}
            elif op == "recv":
                answer = recv(cmd)
            elif op == "echo":
                answer = echo(cmd)
            elif op == "raw":
                cable.sendall(bytes.fromhex(cmd["data_hex"]))
                answer = {"ok": True}
            elif op == "close":
                cable.sendall(aoa_records.encode_close(cmd.get("reason", 0)))
                answer = {"ok": True}
            elif op == "wait_close":
                answer = wait_close(cmd)
            elif op == "echo_server":
                answer = echo_server(cmd)
            else:
                answer = {"error": "unknown op " + op}
        except Exception as error:  # report, keep serving
            answer = {"error": type(error).__name__ + ": " + str(error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
