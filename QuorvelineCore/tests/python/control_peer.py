#!/usr/bin/env python3
"""A device written independently of the C++ code: it speaks the control
protocol over TLS 1.3 to a server on loopback, with its own self-signed
certificate. Driven by JSON commands on stdin, one per line; answers one JSON
object per line on stdout.

Commands:
  {"op": "identity"}                       make a key and certificate
  {"op": "connect", "id": "a", "port": P}  open a TLS link
  {"op": "hello", "id": "a", ...}          send session.hello (fields override)
  {"op": "send", "id": "a", "type": T, "payload": {...}, "v": 1}
  {"op": "frame", "id": "a", "frame_type": N, "data_hex": ""}
  {"op": "recv", "id": "a", "timeout": 5}  next frame, or eof/timeout
  {"op": "close", "id": "a"}
  {"op": "scan", "uri": U}                 read a pairing invitation (QR code text)
  {"op": "connect", "id": "a", "pinned": true}  port from the invitation, and
                                           the server's certificate must be the
                                           invitation's fingerprint
  {"op": "pair_request", "id": "a", "wrong_proof": false, "fields": {...}}
                                           send pair.request with the proof
  {"op": "upload", "id": "b", "port": P, "token": T, "transfer_id": X,
   "files": [path...], "resume": {"0": n}, "stop_after": bytes, "digests": [...]}
      with "chunk": n below 262144, chunks of n bytes written in large slices; with
      "empty_chunks": n, first n chunks without bytes at offset 0 of file 0
      opens a bulk link (direction upload) and sends the files from their
      resume offsets, each followed by "transfer.complete" (with the given
      digest instead of the real one when "digests" says so); with
      "stop_after" it stops once that many bytes went out, link left open;
      "complete_on": C sends each "transfer.complete" on link C instead,
      "complete": false sends none; "hold_last_end": true leaves out the
      last file's chunk without bytes at its end (its complete still goes),
      so that the test sends it late with "frame"; "round_robin": true sends one chunk of
      each unfinished file in turn, then every "transfer.complete"; answers
      "sent_per_file", the bytes of each file sent from its resume offset on
  {"op": "upload_blind", "id": "b", "port": P, "token": T, "transfer_id": X,
   "bytes": N, "look_every": M}
      opens a bulk link and sends N zero bytes of file 0 in chunks, as a phone
      whose TLS stack gives up at its first failed write: every M bytes it
      takes the frames already waiting (never waiting for more), stops sending
      at the end of the stream, and at the first failed write stops reading
      too; once all N bytes went out it reads to the end; answers "sent",
      "messages" (read in order), "ended" ("eof", "write_failed",
      "read_failed", "timeout") and "error"; with "pace" it sends at most
      that many bytes a second, as a phone on a slower network than loopback
  {"op": "download", "id": "b", "port": P, "token": T, "dir": D}
      opens a bulk link (direction download), writes the chunks it gets into
      D/<index>, checks each "transfer.complete" digest, until the link ends;
      with "stop_after" it stops reading once that many file bytes came;
      with "answer_after": {"id": C, "transfer_id": X} it accepts the offer on
      control link C only after its bulk hello went out
  {"op": "drain", "id": "b"}  reads a link to its end: file bytes, messages
  {"op": "flood", "port": P, "count": N}   N plain TCP links that never speak
  {"op": "offers", "id": "a", "count": N, "expect": M}
      sends N one-file offers, each with a new transfer id, reading answers as
      they come; answers once M messages came (or after "timeout"), counting
      them by type and reason (or acceptance)
  {"op": "flood_status"}                   how many of them the server closed
  {"op": "adopt", "cert_path": C, "key_path": K}  use another peer's certificate
  {"op": "hold", "port": P, "count": N, "frame_bytes": B, "hello": false}
      N more TLS links, each (after a hello when asked) sending a control frame
      of B bytes ("x.eco" padded) without its last byte, never reading;
      answers how many links were made and how many broke while sending
  {"op": "hold_finish"}  sends the missing byte on every held link and reads
      one message from each; answers how many were answered, and by what code
  {"op": "hold_close"}   closes every held link; answers how many the server
      had already closed
  {"op": "type_flood", "ids": [...], "type_bytes": N, "bytes": B, "seconds": S}
      on each link at once, messages of an unknown type "x.aaa..." (N bytes of
      type text), B bytes in all per link, never reading; answers per link how
      many bytes went out and whether the link broke
  {"op": "talk_flood", "port": P, "count": N, "threads": T, "seconds": S}
      T threads open N TLS links in all, each sending a frame header
      announcing 1 MB and then filler as fast as the server takes it, never
      reading; once all are open they go on for S seconds, then close (120 s
      at most in all); answers how many links were made, refused (not
      opened), and broken by the server
  {"op": "invites", "port": P, "name_bytes": N, "count": C}
      C "pair.invite", each on a link of its own and with a name of N bytes,
      never reading; answers how many went out, and on how many of them the
      server closed the link while the frame was being sent
  {"op": "scatter", "id": "b", "port": P, "token": T, "transfer_id": X,
   "count": N}
      opens a bulk link and sends one byte ("a") of each of files 0..N-1, then
      the second byte ("b") of file N-1 and its "transfer.complete"; the link
      stays open
  {"op": "pings", "id": "a", "bytes": N, "seconds": S}
      writes N bytes of ping frames on the link without ever reading, for at
      most S seconds; answers how many bytes went out and whether the link
      broke

Edge drag (the messages themselves go by "send" and "recv"):
  {"op": "image_info", "base64": B, "points": [[x, y], ...]}
      reads a thumbnail of a drag.start with python3-pil: its format, width,
      height, byte count and the RGB colour at each point
  {"op": "sha256", "files": [path...]}     hex SHA-256 of each file

As a tablet on the screen channel:
  {"op": "connect", ..., "bind": "127.0.0.2"}  from that source address; the
                                           answer says the local port
  {"op": "screen_hello", "id": "a", "token": T, "then": [...], "fields": {...}}
      session.hello of role "screen" and, in the same write, the frames of
      "then": {"stats": frame_id} (a FRAME_STATS packed here) or
      {"frame_type": N, "data_hex": H}
  {"op": "raw", "id": "a", "data_hex": H}  bytes as they are
  {"op": "mirror_offer", "id": "a", "mirror_id": M, "width": 720, "height": 1280,
   "codec": "H264", "colour": [R, G, B]}   an aiortc phone offers a synthetic
      stamped track (see mirror_phone.py; with "colour", solid below the
      stamp); with a link id it sends its candidates as "mirror.ice" and then
      the offer as "mirror.offer"; answers the offer and candidates
  {"op": "mirror_answer", "sdp": S} / {"op": "mirror_ice", "candidate": C,
   "sdpMid": M, "sdpMLineIndex": N}     hands the phone the computer's side
  {"op": "mirror_signal", "id": "a", "timeout": 10}  reads the link, handing
      "mirror.answer" and "mirror.ice" to the phone, until it is connected;
      answers the other messages read meanwhile under "others"
  {"op": "mirror_status"} / {"op": "mirror_close"}
  {"op": "mirror_reference", "sdp": S, "candidates": [...]}  an aiortc answerer
      (the latency reference) takes a phone's offer and answers it
  {"op": "mirror_reference_stats", "reset": false}  its stamp latencies (p50,
      p95 in ms) and frame rate since the last reset
  {"op": "screen_stream", "id": "a", "hello": {...}, "out": PATH, "pipe": [argv],
   "answer_frames": true}
      from here on a thread of its own plays a streaming tablet on the link
      (screen_tablet.py): sends the "screen.hello" payload, answers PINGs and
      FRAMEs, writes CODEC_CONFIG and the access units to PATH and/or argv's stdin
  {"op": "screen_log", "id": "a", "wait_for": ITEM, "timeout": 10, "first": N}
      what arrived: "state <name>", message types, "CODEC_CONFIG",
      "FRAME <id> flags <f>", "BYE <code> <text>", "eof"
  {"op": "screen_input", "id": "a", "x": X, "y": Y, "action": 0, ...}
  {"op": "screen_idr", "id": "a"} / {"op": "screen_stats", "id": "a", "frame_id": N}
  {"op": "screen_bye", "id": "a", "code": 9, "text": T}
  {"op": "screen_message", "id": "a", "type": T, "payload": {...}}
      each answers once sent, with the FRAMEs received before it went out
  {"op": "screen_close_outputs", "id": "a"}  closes the file and the command's
      stdin; answers its exit code, stderr and every FRAME's id, flags,
      receive time and capture time
  {"op": "reset", "id": "a"}               drops the link with a TCP reset
  {"op": "keepalive", "id": "a", "every": 5}  from here on, between commands, a
      PONG on the link every N seconds, as a phone answering the computer's
      pings would: a test that leaves the phone idle longer than the
      computer's heartbeat does not lose its session

Crowds and slow links (crowd.py):
  {"op": "crowd_start", "kind": K, "port": P, "rate": R, "seconds": S, "count": N,
   "hold": H, "addresses": A}  in the background, links of kind "silent_tcp",
      "silent_tls", "bad_frame", "oversized", "hello" (this certificate's
      control hello, never read) or "flood" (a third silent TLS, the rest
      silent TCP, from A source addresses 127.0.0.2...) at R a second
  {"op": "crowd_finish", "stop": true}  stops the crowd (or waits for it to
      end by itself) and closes its links; answers how many it opened
  {"op": "slow_relay", "port": P, "delay": D}  a loopback relay to P delaying
      each byte D seconds each way; answers its port
  {"op": "reconnects", "port": P, "count": N}  N control links, each said hello
      on and answered, then left open unread; {"op": "crowd_close"} closes them
  {"op": "bulk_burst", "port": P, "tokens": [...]}  an upload bulk link per
      token, all at once; answers how many got their hello_ack
  {"op": "tries", "port": P, "count": N, "gap": G, "cancel_first": false,
   "bind": A, "delayed": false}  N control links one after the other, each to
      its hello_ack (over the slow network below with "delayed"); answers
      each try's seconds and the failures
  {"op": "delayed_link", "round_trip": S}  a slow network beneath TCP: a
      namespace of its own joined to this one by TUN devices holding each
      packet S/2 each way (delayed_link.py, root only); answers "near", the
      server side's address, or "unavailable"
  crowd_start's "hello_pinger": TLS and its hello, then ping frames of 1,000
      bytes at 6,000 B/s, never asking to pair; crowd_wait also takes
      "ended": N, the pinging links the server closed
  crowd_start also takes "one_time": true (an address of its own for each
      link), "concurrent": N with "renew": R (N links at once, each opened
      again R seconds after it ended), "delay": D, and the kinds
      "stalled_hello" (a whole ClientHello, then silence), "trickle_hello"
      (its ClientHello a byte every 0.85 s) and "pinger" (TLS, then a ping
      every 50 ms, never a hello); crowd_finish answers "peak_open", the
      most links it held at once
  {"op": "crowd_start", "swarm": true, "kind": "stalled_hello" | "silent_tcp",
   "port": P, "links": N, "renew": false, "addresses": A, "seconds": S}
      N links at once from one thread, as fast as they connect, from
      addresses used once (or A addresses 127.0.0.2...); with "renew" each
      link the server ends is opened again at once
  {"op": "crowd_start", "kind": "steppers", "port": P, "rate": R, "step": 0.9,
   "seconds": S}  R new strangers a second, each sending its ClientHello,
      its last TLS flight, its hello and a pairing request, each whole, a
      step after the last (after the server's flight for the TLS flight)
  {"op": "crowd_start", "kind": "pacers", "port": P, "rate": R, "pace": B,
   "cert_bytes": C, "frame_bytes": F, "seconds": S}  R new strangers a second,
      each sending its ClientHello at once, then its last TLS flight (a
      certificate of C bytes) and a first frame of F bytes at B bytes a
      second, one byte short
  {"op": "crowd_start", "kind": "requesters", "port": P, "links": N,
   "addresses": A, "certificates": C, "renew": R, "seconds": S}  N strangers
      at once that scanned the invitation ("scan" first): each finishes TLS,
      says hello and asks to pair with the right proof at once, answers pings
      and keeps its link until the server ends it, opening another R seconds
      later; from A addresses 127.0.0.2..., with this peer's certificate (C 1)
      or C certificates of their own; crowd_finish counts the server's
      messages by type, "pair.result" by reason
  {"op": "crowd_wait", "open": N, "opened": M, "timeout": T}  waits until the
      crowd holds N links at once and opened M; answers "reached", "waited"
  {"op": "paced_offer", "port": P, "count": N, "gap": G, "files": F,
   "name_bytes": B, "pace": BYTES_PER_S}  N control links one after the other,
      each offering F files once answered, the offer's bytes paced; answers
      each try's seconds to the offer's answer, the hello_acks' and the answers
  {"op": "recv", ..., "hex": true}         binary payloads as "data_hex"; a bye
                                           also as {"code", "text"}
  {"op": "burst", "port": P, "messages": [{"type": T, "payload": {...}, "count": N}, ...]}
      one link that sends each message COUNT times, as fast as the server
      reads, reading what comes back meanwhile; then a message of an unknown
      type, whose error answer (or the link's end, or "timeout", 20 s) ends
      it. With "reconnect": true a link the server ends is followed by
      another one (its hello first) from the first message not answered.
      Answers how it ended, the frames that came back, the links it took and
      the frames each ended link brought, and its seconds.
"""
import base64
import datetime
import hashlib
import hmac
import json
import os
import select
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time
import uuid
from urllib.parse import parse_qs, urlsplit

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

import peer_tls  # beside this file

state = {"links": {}, "buffers": {}, "flood": [], "dir": tempfile.mkdtemp()}


def make_identity():
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "peer de teste")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=365))
            .sign(key, hashes.SHA256()))
    der = cert.public_bytes(serialization.Encoding.DER)
    cert_path = os.path.join(state["dir"], "cert.pem")
    key_path = os.path.join(state["dir"], "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    fingerprint = hashlib.sha256(der).digest()
    device_id = base64.b32encode(fingerprint[:16]).decode().rstrip("=")
    state.update(cert=cert_path, key=key_path, device_id=device_id, fingerprint=fingerprint)
    return {"fingerprint_hex": fingerprint.hex(), "device_id": device_id,
            "cert_path": cert_path, "key_path": key_path}


def connect(cmd):
    context = peer_tls.client_context(state)
    invitation = state.get("invitation") if cmd.get("pinned") else None
    port = invitation["port"] if invitation else cmd["port"]
    host = invitation["address"] if invitation else "127.0.0.1"
    source = (cmd["bind"], 0) if cmd.get("bind") else None
    raw = socket.create_connection((host, port), timeout=10, source_address=source)
    local_port = raw.getsockname()[1]
    link = context.wrap_socket(raw)
    server_fp = hashlib.sha256(link.getpeercert(binary_form=True)).digest()
    if invitation and not hmac.compare_digest(server_fp, invitation["fingerprint"]):
        link.close()
        return {"error": "pin", "server_fingerprint_hex": server_fp.hex()}
    state["links"][cmd["id"]] = link
    state["buffers"][cmd["id"]] = b""
    return {"ok": True, "version": link.version(), "server_fingerprint_hex": server_fp.hex(),
            "local_port": local_port}


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def scan(cmd):
    parts = urlsplit(cmd["uri"])
    if parts.scheme != "quorveline" or parts.netloc != "pair":
        return {"error": "not an invitation"}
    query = {k: v[0] for k, v in parse_qs(parts.query).items()}
    fingerprint = b64url_decode(query["fp"])
    if base64.b32encode(fingerprint[:16]).decode().rstrip("=") != query["id"]:
        return {"error": "id does not match fp"}
    state["invitation"] = {"fingerprint": fingerprint, "token": b64url_decode(query["psk"]),
                           "address": query.get("a", "127.0.0.1"), "port": int(query["p"]),
                           "version": int(query["v"])}
    return {"ok": True, "device_id": query["id"], "name": query["n"], "port": int(query["p"])}


def pair_request(cmd):
    invitation = state["invitation"]
    token = invitation["token"]
    if cmd.get("wrong_proof"):
        token = bytes(b ^ 0xFF for b in token)
    proof = hmac.new(token, b"quorveline-pair-v1" + invitation["fingerprint"]
                     + state["fingerprint"], hashlib.sha256).digest()
    payload = {"deviceId": state["device_id"], "displayName": "Telefone de teste",
               "platform": "android", "appVersion": "9.9",
               "capabilities": ["files.receive", "drag", "drag.color"],
               "fingerprint": b64url(state["fingerprint"]), "proof": b64url(proof)}
    payload.update(cmd.get("fields", {}))
    message_id = str(uuid.uuid4())
    send_frame(cmd["id"], 1, envelope("pair.request", payload, message_id=message_id))
    return {"ok": True, "msg_id": message_id}


def send_frame(link_id, frame_type, data):
    state["links"][link_id].sendall(struct.pack(">IB", len(data), frame_type) + data)


def envelope(msg_type, payload, v=1, message_id=None):
    return json.dumps({"id": message_id or str(uuid.uuid4()), "payload": payload,
                       "ts": int(time.time() * 1000), "type": msg_type, "v": v},
                      separators=(",", ":")).encode()


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def open_bulk(cmd, direction):
    connect(cmd)
    payload = {"versions": [1], "role": "bulk", "deviceId": state["device_id"],
               "displayName": "Telefone de teste", "platform": "android",
               "appVersion": "9.9", "capabilities": [], "bulkToken": cmd["token"],
               "direction": direction}
    send_frame(cmd["id"], 1, envelope("session.hello", payload))
    late = cmd.get("answer_after")
    if late:
        # The bulk hello arrives first; the answer with its token follows.
        time.sleep(0.3)
        send_frame(late["id"], 1, envelope("transfer.response", {
            "transferId": late["transfer_id"], "accept": True,
            "bulkToken": cmd["token"]}))
    while True:
        answer = recv({"id": cmd["id"], "timeout": cmd.get("timeout", 10)})
        if answer.get("frame_type") == 3:
            continue
        return answer


CHUNK = 262144


def upload(cmd):
    ack = open_bulk(cmd, "upload")
    if ack.get("message", {}).get("type") != "session.hello_ack":
        return {"refused": ack}
    link = cmd["id"]
    resume = cmd.get("resume", {})
    stop_after = cmd.get("stop_after")
    digests = cmd.get("digests", [])
    chunk_size = cmd.get("chunk", CHUNK)
    sent = 0
    if chunk_size < CHUNK:
        return upload_small_chunks(cmd, link, chunk_size)
    empty = cmd.get("empty_chunks", 0)
    if empty:
        frame = struct.pack(">IBHQ", 10, 2, 0, resume.get("0", 0))
        try:
            for start in range(0, empty, 65536):
                state["links"][link].sendall(frame * min(65536, empty - start))
        except OSError as error:
            return {"sent": 0, "stopped": True, "broken": True, "error": str(error)}
    if cmd.get("round_robin"):
        return upload_round_robin(cmd, link, resume, stop_after, digests)
    sent_per_file = [0] * len(cmd["files"])
    for index, path in enumerate(cmd["files"]):
        offset = int(resume.get(str(index), 0))
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            digest.update(f.read(offset))
            first = True
            while True:
                data = f.read(chunk_size)
                if not data and not first:
                    break
                first = False
                held = (not data and cmd.get("hold_last_end")
                        and index == len(cmd["files"]) - 1)
                if not held:
                    send_frame(link, 2, struct.pack(">HQ", index, offset) + data)
                offset += len(data)
                sent += len(data)
                sent_per_file[index] += len(data)
                digest.update(data)
                if stop_after is not None and sent >= stop_after:
                    return {"sent": sent, "stopped": True, "sent_per_file": sent_per_file}
                if not data:
                    break
        send_complete(cmd, link, index, digest, digests)
    return {"sent": sent, "stopped": False, "sent_per_file": sent_per_file}


def send_complete(cmd, link, index, digest, digests):
    if not cmd.get("complete", True):
        return
    real = b64url(digest.digest())
    claimed = digests[index] if index < len(digests) and digests[index] else real
    send_frame(cmd.get("complete_on", link), 1, envelope("transfer.complete", {
        "transferId": cmd["transfer_id"], "fileIndex": index, "sha256": claimed}))


def take_waiting(link_id, messages):
    """Reads what already arrived on the link, never waiting for more; keeps
    the control messages; true at the end of the stream."""
    link = state["links"][link_id]
    while link.pending() or select.select([link], [], [], 0)[0]:
        chunk = link.recv(262144 + 64)
        if not chunk:
            return True
        state["buffers"][link_id] += chunk
        buf = state["buffers"][link_id]
        while len(buf) >= 5:
            length, frame_type = struct.unpack(">IB", buf[:5])
            if len(buf) < 5 + length:
                break
            if frame_type == 1:
                messages.append(json.loads(buf[5:5 + length]))
            buf = buf[5 + length:]
        state["buffers"][link_id] = buf
    return False


def upload_blind(cmd):
    ack = open_bulk(cmd, "upload")
    if ack.get("message", {}).get("type") != "session.hello_ack":
        return {"refused": ack}
    link_id = cmd["id"]
    link = state["links"][link_id]
    look_every = cmd.get("look_every", 1 << 20)
    messages = []
    sent = 0
    since_look = 0
    deadline = time.monotonic() + cmd.get("timeout", 10)
    pace = cmd.get("pace")
    next_send = time.monotonic()
    try:
        while True:
            done = sent >= cmd["bytes"]
            if done or since_look >= look_every:
                since_look = 0
                if take_waiting(link_id, messages):
                    return {"sent": sent, "messages": messages, "ended": "eof"}
            if done:
                if time.monotonic() > deadline:
                    return {"sent": sent, "messages": messages, "ended": "timeout"}
                select.select([link], [], [], 0.05)
                continue
            data = bytes(min(CHUNK, cmd["bytes"] - sent))
            if pace:
                # No burst to make up for time spent blocked in a write.
                now = time.monotonic()
                if next_send > now:
                    time.sleep(next_send - now)
                next_send = max(next_send, now) + len(data) / pace
            try:
                link.sendall(struct.pack(">IBHQ", 10 + len(data), 2, 0, sent) + data)
            except OSError as error:
                # The stack gives up on the link: whatever is still unread is lost.
                return {"sent": sent, "messages": messages, "ended": "write_failed",
                        "error": str(error)}
            sent += len(data)
            since_look += len(data)
            deadline = time.monotonic() + cmd.get("timeout", 10)
    except OSError as error:
        return {"sent": sent, "messages": messages, "ended": "read_failed", "error": str(error)}


def upload_round_robin(cmd, link, resume, stop_after, digests):
    # One chunk of each file in turn, as a sender that reads its files side by
    # side does; a file already held whole gives one chunk without bytes.
    files = []
    for index, path in enumerate(cmd["files"]):
        offset = int(resume.get(str(index), 0))
        f = open(path, "rb")
        digest = hashlib.sha256(f.read(offset))
        files.append({"file": f, "offset": offset, "digest": digest, "first": True,
                      "done": False})
    sent = 0
    sent_per_file = [0] * len(files)
    try:
        while not all(entry["done"] for entry in files):
            for index, entry in enumerate(files):
                if entry["done"]:
                    continue
                data = entry["file"].read(CHUNK)
                if not data and not entry["first"]:
                    entry["done"] = True
                    continue
                entry["first"] = False
                send_frame(link, 2, struct.pack(">HQ", index, entry["offset"]) + data)
                entry["offset"] += len(data)
                entry["digest"].update(data)
                sent += len(data)
                sent_per_file[index] += len(data)
                if not data:
                    entry["done"] = True
                if stop_after is not None and sent >= stop_after:
                    return {"sent": sent, "stopped": True, "sent_per_file": sent_per_file}
        for index, entry in enumerate(files):
            send_complete(cmd, link, index, entry["digest"], digests)
    finally:
        for entry in files:
            entry["file"].close()
    return {"sent": sent, "stopped": False, "sent_per_file": sent_per_file}


def upload_small_chunks(cmd, link, size):
    # Every file's frames built first and written in large slices, as a fast
    # sender writes them.
    for index, path in enumerate(cmd["files"]):
        with open(path, "rb") as f:
            data = f.read()
        wire = b"".join(struct.pack(">IBHQ", 10 + len(data[o:o + size]), 2, index, o)
                        + data[o:o + size] for o in range(0, len(data), size))
        for start in range(0, len(wire), 1 << 20):
            state["links"][link].sendall(wire[start:start + (1 << 20)])
        send_frame(link, 1, envelope("transfer.complete", {
            "transferId": cmd["transfer_id"], "fileIndex": index,
            "sha256": b64url(hashlib.sha256(data).digest())}))
    return {"sent": sum(os.path.getsize(p) for p in cmd["files"]), "stopped": False}


def download(cmd):
    ack = open_bulk(cmd, "download")
    if ack.get("message", {}).get("type") != "session.hello_ack":
        return {"refused": ack}
    link = cmd["id"]
    folder = cmd["dir"]
    stop_after = cmd.get("stop_after")
    received = 0
    handles = {}
    files = []
    errors = []
    while True:
        answer = recv({"id": link, "timeout": cmd.get("timeout", 20), "raw": True})
        if "frame_type" not in answer:
            ended = "eof" if answer.get("eof") else "timeout"
            break
        frame_type = answer["frame_type"]
        if frame_type == 3:
            send_frame(link, 4, b"")
            continue
        if frame_type == 2:
            data = answer["_data"]
            index, offset = struct.unpack(">HQ", data[:10])
            handle = handles.get(index)
            if handle is None:
                handle = open(os.path.join(folder, str(index)), "wb")
                handles[index] = handle
            if handle.tell() != offset:
                errors.append("offset %d of file %d, expected %d" % (offset, index, handle.tell()))
            handle.write(data[10:])
            received += len(data) - 10
            if stop_after is not None and received >= stop_after:
                for handle in handles.values():
                    handle.close()
                return {"received": received, "stopped": True}
            continue
        message = answer.get("message", {})
        if message.get("type") == "transfer.complete":
            index = message["payload"]["fileIndex"]
            handle = handles.pop(index, None)
            if handle is None:
                handle = open(os.path.join(folder, str(index)), "wb")
            handle.close()
            with open(os.path.join(folder, str(index)), "rb") as f:
                content = f.read()
            real = b64url(hashlib.sha256(content).digest())
            files.append({"index": index, "bytes": len(content),
                          "sha256_hex": hashlib.sha256(content).hexdigest(),
                          "digest_ok": real == message["payload"]["sha256"]})
        else:
            errors.append(message)
    return {"files": files, "ended": ended, "errors": errors}


def drain(cmd):
    bulk_bytes = 0
    messages = []
    while True:
        answer = recv({"id": cmd["id"], "timeout": cmd.get("timeout", 20), "raw": True})
        if "frame_type" not in answer:
            return {"bulk_bytes": bulk_bytes, "messages": messages,
                    "ended": "eof" if answer.get("eof") else "timeout"}
        if answer["frame_type"] == 2:
            bulk_bytes += len(answer["_data"]) - 10
        elif answer["frame_type"] == 1:
            messages.append(answer["message"])


def hello(cmd):
    payload = {"versions": [1], "role": "control", "deviceId": state["device_id"],
               "displayName": "Telefone de teste", "platform": "android",
               "appVersion": "9.9", "capabilities": ["files.receive", "drag"]}
    payload.update(cmd.get("fields", {}))
    send_frame(cmd["id"], 1, envelope("session.hello", payload))
    return {"ok": True}


def frame_bytes(frame_type, data):
    return struct.pack(">IB", len(data), frame_type) + data


def screen_hello(cmd):
    payload = {"versions": [1], "role": "screen", "deviceId": state["device_id"],
               "displayName": "Tablet de teste", "platform": "android",
               "appVersion": "9.9", "capabilities": []}
    if cmd.get("token") is not None:
        payload["screenToken"] = cmd["token"]
    payload.update(cmd.get("fields", {}))
    data = frame_bytes(1, envelope("session.hello", payload))
    for item in cmd.get("then", []):
        if "stats" in item:
            # frameId, status, 3 reserved bytes, then four signed 64-bit times
            stats = struct.pack(">IB3xqqqq", item["stats"], 0, -1, 2, 3, 4)
            data += frame_bytes(0x14, stats)
        else:
            data += frame_bytes(item["frame_type"], bytes.fromhex(item.get("data_hex", "")))
    state["links"][cmd["id"]].sendall(data)
    return {"ok": True}


def recv(cmd):
    link = state["links"][cmd["id"]]
    deadline = time.time() + cmd.get("timeout", 5)
    while True:
        buf = state["buffers"][cmd["id"]]
        if len(buf) >= 5:
            length, frame_type = struct.unpack(">IB", buf[:5])
            if len(buf) >= 5 + length:
                data = buf[5:5 + length]
                state["buffers"][cmd["id"]] = buf[5 + length:]
                answer = {"frame_type": frame_type}
                if frame_type == 1:
                    answer["message"] = json.loads(data)
                elif cmd.get("raw"):
                    answer["_data"] = data
                elif cmd.get("hex"):
                    answer["data_hex"] = data.hex()
                    if frame_type == 0x1F:
                        answer["code"] = data[0]
                        answer["text"] = data[1:].decode("utf-8", "replace")
                return answer
        remaining = deadline - time.time()
        if remaining <= 0:
            return {"timeout": True}
        if link.pending() == 0:
            ready, _, _ = select.select([link], [], [], remaining)
            if not ready:
                continue
        try:
            chunk = link.recv(262144 + 64)
        except (ssl.SSLError, OSError) as error:
            return {"eof": True, "error": str(error)}
        if not chunk:
            return {"eof": True}
        state["buffers"][cmd["id"]] += chunk


def offers(cmd):
    link = cmd["id"]
    expect = cmd["expect"]
    counts = {}
    got = 0

    def take(timeout):
        nonlocal got
        while got < expect:
            answer = recv({"id": link, "timeout": timeout})
            if "frame_type" not in answer:
                return
            if answer["frame_type"] == 3:
                send_frame(link, 4, b"")
                continue
            message = answer.get("message", {})
            payload = message.get("payload", {})
            word = payload.get("reason") or ("accepted" if payload.get("accept") else "-")
            key = "%s:%s" % (message.get("type"), word)
            counts[key] = counts.get(key, 0) + 1
            got += 1

    for i in range(cmd["count"]):
        send_frame(link, 1, envelope("transfer.offer", {
            "transferId": str(uuid.uuid4()), "files": [{"name": "f%d.bin" % i, "size": 1}],
            "totalBytes": 1}))
        if i % 100 == 99:
            take(0.001)
    take(cmd.get("timeout", 60))
    return {"counts": counts, "received": got}


def image_info(cmd):
    import io
    from PIL import Image  # python3-pil, only when asked
    data = base64.b64decode(cmd["base64"], validate=True)
    image = Image.open(io.BytesIO(data))
    image.load()
    rgb = image.convert("RGB")
    return {"format": image.format, "width": image.width, "height": image.height,
            "bytes": len(data), "pixels": [list(rgb.getpixel((x, y))) for x, y in
                                          cmd.get("points", [])]}


def sha256_files(cmd):
    digests = []
    for path in cmd["files"]:
        with open(path, "rb") as f:
            digests.append(hashlib.sha256(f.read()).hexdigest())
    return {"sha256_hex": digests}


def flood(cmd):
    for _ in range(cmd["count"]):
        s = socket.create_connection(("127.0.0.1", cmd["port"]), timeout=10)
        s.setblocking(False)
        state["flood"].append(s)
    return {"ok": True, "open": len(state["flood"])}


def pings(cmd):
    link = state["links"][cmd["id"]]
    block = memoryview(struct.pack(">IB", 0, 3) * 13107)  # 64 KiB less one byte
    deadline = time.monotonic() + cmd.get("seconds", 10)
    sent = 0
    offset = 0
    link.settimeout(0.2)
    try:
        while sent < cmd["bytes"] and time.monotonic() < deadline:
            try:
                n = link.send(block[offset:])
            except socket.timeout:
                continue  # the server stopped reading; try again with the same bytes
            sent += n
            offset = (offset + n) % len(block)
    except OSError as error:
        return {"sent": sent, "broken": True, "error": str(error)}
    finally:
        link.settimeout(10)
    return {"sent": sent, "broken": False}


def type_flood(cmd):
    import threading
    data = envelope("x." + "a" * cmd["type_bytes"], {})
    frame = struct.pack(">IB", len(data), 1) + data
    results = {}

    def run(link_id):
        link = state["links"][link_id]
        view = memoryview(frame)
        deadline = time.monotonic() + cmd.get("seconds", 10)
        sent, offset, broken, error = 0, 0, False, None
        link.settimeout(0.2)
        try:
            while sent < cmd["bytes"] and time.monotonic() < deadline:
                try:
                    n = link.send(view[offset:])
                except socket.timeout:
                    continue  # not read any more; try again with the same bytes
                sent += n
                offset = (offset + n) % len(frame)
        except OSError as failure:
            broken, error = True, str(failure)
        results[link_id] = {"sent": sent, "broken": broken, "error": error}

    threads = [threading.Thread(target=run, args=(i,)) for i in cmd["ids"]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {"links": results, "sent": sum(r["sent"] for r in results.values())}


def talk_flood(cmd):
    import threading
    context = peer_tls.client_context(state)
    header = struct.pack(">IB", 1000000, 1)
    filler = bytes(16384)
    guard = time.monotonic() + 120
    lock = threading.Lock()
    totals = {"made": 0, "refused": 0, "broken": 0, "left": cmd["count"]}

    def run():
        links = []
        end = None
        while time.monotonic() < guard and (end is None or time.monotonic() < end):
            with lock:
                take = totals["left"] > 0
                totals["left"] -= 1 if take else 0
            if not take and end is None:
                end = time.monotonic() + cmd.get("seconds", 2)
            if take:
                try:
                    raw = socket.create_connection(("127.0.0.1", cmd["port"]), timeout=5)
                    link = context.wrap_socket(raw)
                    link.sendall(header)
                    link.setblocking(False)
                    links.append(link)
                    with lock:
                        totals["made"] += 1
                except OSError:
                    with lock:
                        totals["refused"] += 1
            elif not links:
                break
            for link in list(links):
                try:
                    link.send(filler)
                except (BlockingIOError, ssl.SSLWantWriteError, ssl.SSLWantReadError):
                    pass
                except OSError:
                    links.remove(link)
                    link.close()
                    with lock:
                        totals["broken"] += 1
            if not take:
                time.sleep(0.005)
        for link in links:
            link.close()

    threads = [threading.Thread(target=run) for _ in range(cmd.get("threads", 4))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {k: v for k, v in totals.items() if k != "left"}


def invites(cmd):
    payload = {"deviceId": state["device_id"], "displayName": "n" * cmd["name_bytes"],
               "platform": "macos", "appVersion": "9.9", "capabilities": [],
               "fingerprint": b64url(state["fingerprint"])}
    cut_off = 0
    for i in range(cmd["count"]):
        link = "invite-%d" % i
        try:
            connect({"id": link, "port": cmd["port"]})
        except OSError as error:
            return {"sent": i, "error": str(error)}
        try:
            send_frame(link, 1, envelope("pair.invite", payload))
        except OSError:
            cut_off += 1  # the server closed the link on seeing the frame's length
    return {"sent": cmd["count"], "cut_off": cut_off}


def scatter(cmd):
    ack = open_bulk(cmd, "upload")
    if ack.get("message", {}).get("type") != "session.hello_ack":
        return {"refused": ack}
    link = cmd["id"]
    count = cmd["count"]
    frames = [struct.pack(">IBHQ", 11, 2, i, 0) + b"a" for i in range(count)]
    frames.append(struct.pack(">IBHQ", 11, 2, count - 1, 1) + b"b")
    state["links"][link].sendall(b"".join(frames))
    send_frame(link, 1, envelope("transfer.complete", {
        "transferId": cmd["transfer_id"], "fileIndex": count - 1,
        "sha256": b64url(hashlib.sha256(b"ab").digest())}))
    return {"ok": True}


def adopt(cmd):
    with open(cmd["cert_path"], "rb") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read().decode())
    fingerprint = hashlib.sha256(der).digest()
    device_id = base64.b32encode(fingerprint[:16]).decode().rstrip("=")
    state.update(cert=cmd["cert_path"], key=cmd["key_path"], device_id=device_id,
                 fingerprint=fingerprint)
    return {"ok": True, "device_id": device_id}


def padded_eco(size):
    base = envelope("x.eco", {"pad": ""})
    return envelope("x.eco", {"pad": "a" * (size - len(base))})


def hold(cmd):
    held = state.setdefault("held", [])
    frame = frame_bytes(1, padded_eco(cmd["frame_bytes"]))
    made, broken, refused = 0, 0, 0
    for _ in range(cmd["count"]):
        link_id = "held-%d" % len(held)
        try:
            connect({"id": link_id, "port": cmd["port"]})
        except OSError:
            refused += 1
            continue
        made += 1
        link = state["links"][link_id]
        held.append(link_id)
        state.setdefault("held_tails", {})[link_id] = frame[-1:]
        try:
            if cmd.get("hello"):
                hello({"id": link_id})
            link.settimeout(2)
            link.sendall(frame[:-1])
        except OSError:
            broken += 1
        finally:
            link.settimeout(10)
    return {"made": made, "broken": broken, "refused": refused}


def hold_finish(_cmd):
    codes = {}
    answered = 0
    for link_id in state.get("held", []):
        try:
            state["links"][link_id].sendall(state["held_tails"][link_id])
        except OSError:
            continue
        while True:  # past pings and the answer to the hello
            answer = recv({"id": link_id, "timeout": 10})
            if answer.get("frame_type") == 3:
                continue
            if answer.get("message", {}).get("type") != "session.hello_ack":
                break
        if "message" in answer:
            answered += 1
            code = answer["message"]["payload"].get("code", answer["message"]["type"])
            codes[code] = codes.get(code, 0) + 1
    return {"answered": answered, "codes": codes}


def hold_close(_cmd):
    closed_by_server = 0
    state.pop("held_tails", None)
    for link_id in state.pop("held", []):
        link = state["links"].pop(link_id)
        try:
            link.setblocking(False)
            while True:
                if link.recv(65536) == b"":
                    closed_by_server += 1
                    break
        except (BlockingIOError, ssl.SSLWantReadError):
            pass
        except OSError:
            closed_by_server += 1
        link.close()
    return {"closed_by_server": closed_by_server}


def flood_status(_cmd):
    closed = 0
    for s in state["flood"]:
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    return {"closed": closed, "total": len(state["flood"])}


def mirror_phone():
    if "phone" not in state:
        import mirror_phone as phone_module  # aiortc loads slowly: only when asked
        state["phone"] = phone_module.Phone()
    return state["phone"]


def mirror_offer(cmd):
    sdp, candidates = mirror_phone().offer(cmd.get("width", 720), cmd.get("height", 1280),
                                           cmd.get("codec", "H264"), cmd.get("colour"))
    link = cmd.get("id")
    if link:
        for c in candidates:
            send_frame(link, 1, envelope("mirror.ice", dict(c, mirrorId=cmd["mirror_id"])))
        send_frame(link, 1, envelope("mirror.offer", {"mirrorId": cmd["mirror_id"], "sdp": sdp}))
    return {"ok": True, "sdp": sdp, "candidates": candidates}


def mirror_signal(cmd):
    phone = mirror_phone()
    deadline = time.time() + cmd.get("timeout", 10)
    others, answered, ice = [], False, 0
    while time.time() < deadline:
        if answered and phone.status()["state"] == "connected":
            break
        got = recv({"id": cmd["id"], "timeout": min(0.2, max(0.01, deadline - time.time()))})
        if "eof" in got:
            break
        message = got.get("message")
        if not message:
            continue
        if message["type"] == "mirror.answer":
            phone.answer(message["payload"]["sdp"])
            answered = True
        elif message["type"] == "mirror.ice":
            p = message["payload"]
            phone.add_ice(p["candidate"], p.get("sdpMid"), p.get("sdpMLineIndex"))
            ice += 1
        else:
            others.append(message)
    return dict(phone.status(), answered=answered, ice=ice, others=others)


def mirror_reference(cmd):
    import mirror_phone as phone_module
    receiver = phone_module.Receiver()
    state["reference"] = receiver
    return {"sdp": receiver.answer(cmd["sdp"], cmd.get("candidates", []))}


def mirror_reference_stats(cmd):
    receiver = state["reference"]
    samples = sorted(receiver.latencies)
    answer = {"count": len(samples)}
    if samples and receiver.first is not None and receiver.last > receiver.first:
        answer.update(p50=samples[len(samples) // 2], p95=samples[int(len(samples) * 0.95)],
                      fps=(len(samples) - 1) / ((receiver.last - receiver.first) / 1e9))
    if cmd.get("reset"):
        receiver.latencies, receiver.first, receiver.last = [], None, None
    return answer


# Held while a command runs: the keepalive thread writes to a link only between
# commands, never beside the command's own reads and writes on it.
command_lock = threading.Lock()


def keepalive(cmd):
    link_id, every = cmd["id"], cmd.get("every", 5)

    def run():
        while True:
            time.sleep(every)
            with command_lock:
                link = state["links"].get(link_id)
                if link is None:
                    return
                try:
                    link.sendall(struct.pack(">IB", 0, 4))
                except OSError:
                    return

    threading.Thread(target=run, daemon=True).start()
    return {"ok": True}


def burst(cmd):
    """One link that sends each message as fast as the server reads, then the
    end marker; every message is answered (a hello with its hello_ack, any
    other with an error), so the answers count what the server took. With
    "reconnect", a link the server ends is followed by another one that says
    hello and goes on from the first message not answered; "links" tells how
    many it took and "ends" how many frames each ended link brought."""
    context = peer_tls.client_context(state)
    frames_out = []
    for item in cmd["messages"]:
        for _ in range(item.get("count", 1)):
            payload = dict(item.get("payload", {}))
            if item["type"] == "session.hello":
                payload.setdefault("versions", [1])
                payload.setdefault("role", "control")
                payload.setdefault("deviceId", state["device_id"])
                payload.setdefault("displayName", "Telefone de teste")
                payload.setdefault("platform", "android")
                payload.setdefault("appVersion", "9.9")
                payload.setdefault("capabilities", ["files.receive"])
            frames_out.append(frame_bytes(1, envelope(item["type"], payload)))
    frames_out.append(frame_bytes(1, envelope("teste.fim-da-rajada", {})))
    hello_again = frame_bytes(1, envelope("session.hello", {
        "versions": [1], "role": "control", "deviceId": state["device_id"],
        "displayName": "Telefone de teste", "platform": "android", "appVersion": "9.9",
        "capabilities": ["files.receive"]}))
    reconnect = cmd.get("reconnect", False)
    began = time.time()
    deadline = began + cmd.get("timeout", 20)
    answered = 0  # messages of frames_out the server answered
    frames = 0
    links = 0
    ends = []
    ended = "timeout"
    while time.time() < deadline:
        raw = socket.create_connection(("127.0.0.1", cmd["port"]),
                                       timeout=max(1, deadline - time.time()))
        try:
            link = context.wrap_socket(raw)
        except OSError:
            raw.close()
            links += 1
            ends.append(0)
            ended = "eof"
            if not reconnect:
                break
            continue
        links += 1
        # A new link of a reconnecting burst says hello first: its answer is
        # not one of the burst's.
        extra = 1 if links > 1 else 0
        data = (hello_again if extra else b"") + b"".join(frames_out[answered:])
        link_frames = 0
        buffered = b""
        ended = "timeout"
        link.setblocking(False)
        while time.time() < deadline and ended == "timeout":
            if data:
                try:
                    sent = link.send(data[:65536])
                    data = data[sent:]
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                    pass
                except OSError:
                    ended = "eof"
                    break
            try:
                chunk = link.recv(262144)
                if not chunk:
                    ended = "eof"
                    break
                buffered += chunk
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                select.select([link], [link] if data else [], [], 0.05)
            except OSError:
                ended = "eof"
                break
            while len(buffered) >= 5:
                length, frame_type = struct.unpack(">IB", buffered[:5])
                if len(buffered) < 5 + length:
                    break
                body = buffered[5:5 + length]
                buffered = buffered[5 + length:]
                frames += 1
                link_frames += 1
                if frame_type == 1:
                    if extra:
                        extra = 0
                    else:
                        answered += 1
                if b"teste.fim-da-rajada" in body:
                    ended = "reply"
        link.close()
        if ended != "eof":
            break
        ends.append(link_frames)
        if not reconnect:
            break
    return {"ok": True, "ended": ended, "frames": frames, "links": links, "ends": ends,
            "answered": answered, "messages": len(frames_out),
            "seconds": round(time.time() - began, 3)}


def main():
    for line in sys.stdin:
        with command_lock:
            answer = run_command(json.loads(line))
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


def run_command(cmd):
    op = cmd["op"]
    try:
        if op == "identity":
            answer = make_identity()
        elif op == "connect":
            answer = connect(cmd)
        elif op == "hello":
            answer = hello(cmd)
        elif op == "send":
            message_id = str(uuid.uuid4())
            send_frame(cmd["id"], 1, envelope(cmd["type"], cmd.get("payload", {}),
                                              cmd.get("v", 1), message_id))
            answer = {"ok": True, "msg_id": message_id, "id": message_id}
        elif op == "scan":
            answer = scan(cmd)
        elif op == "pair_request":
            answer = pair_request(cmd)
        elif op == "upload":
            answer = upload(cmd)
        elif op == "upload_blind":
            answer = upload_blind(cmd)
        elif op == "download":
            answer = download(cmd)
        elif op == "drain":
            answer = drain(cmd)
        elif op == "frame":
            send_frame(cmd["id"], cmd["frame_type"], bytes.fromhex(cmd.get("data_hex", "")))
            answer = {"ok": True}
        elif op == "screen_hello":
            answer = screen_hello(cmd)
        elif op == "screen_stream":
            import screen_tablet
            answer = screen_tablet.start(state, cmd)
        elif op.startswith("screen_") and op != "screen_hello":
            import screen_tablet
            answer = screen_tablet.command(state, cmd)
        elif op == "keepalive":
            answer = keepalive(cmd)
        elif op == "reset":
            link = state["links"].pop(cmd["id"])
            link.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            link.close()
            answer = {"ok": True}
        elif op == "raw":
            state["links"][cmd["id"]].sendall(bytes.fromhex(cmd["data_hex"]))
            answer = {"ok": True}
        elif op == "recv":
            answer = recv(cmd)
        elif op == "close":
            state["links"].pop(cmd["id"]).close()
            answer = {"ok": True}
        elif op == "flood":
            answer = flood(cmd)
        elif op == "image_info":
            answer = image_info(cmd)
        elif op == "sha256":
            answer = sha256_files(cmd)
        elif op == "offers":
            answer = offers(cmd)
        elif op == "pings":
            answer = pings(cmd)
        elif op == "identity_paths":
            answer = {"cert_path": state["cert"], "key_path": state["key"]}
        elif op == "adopt":
            answer = adopt(cmd)
        elif op == "hold":
            answer = hold(cmd)
        elif op == "hold_finish":
            answer = hold_finish(cmd)
        elif op == "hold_close":
            answer = hold_close(cmd)
        elif op == "flood_status":
            answer = flood_status(cmd)
        elif op == "type_flood":
            answer = type_flood(cmd)
        elif op == "talk_flood":
            answer = talk_flood(cmd)
        elif op in ("crowd_start", "crowd_wait", "crowd_finish", "slow_relay", "reconnects",
                    "bulk_burst", "crowd_close", "tries", "paced_offer", "delayed_link"):
            import crowd  # threads and relays: only when asked
            answer = crowd.command(state, cmd)
        elif op == "invites":
            answer = invites(cmd)
        elif op == "burst":
            answer = burst(cmd)
        elif op == "scatter":
            answer = scatter(cmd)
        elif op == "mirror_offer":
            answer = mirror_offer(cmd)
        elif op == "mirror_answer":
            mirror_phone().answer(cmd["sdp"])
            answer = {"ok": True}
        elif op == "mirror_ice":
            mirror_phone().add_ice(cmd["candidate"], cmd.get("sdpMid"), cmd.get("sdpMLineIndex"))
            answer = {"ok": True}
        elif op == "mirror_signal":
            answer = mirror_signal(cmd)
        elif op == "mirror_reference":
            answer = mirror_reference(cmd)
        elif op == "mirror_reference_stats":
            answer = mirror_reference_stats(cmd)
        elif op == "mirror_status":
            answer = mirror_phone().status()
        elif op == "mirror_close":
            mirror_phone().close()
            answer = {"ok": True}
        else:
            answer = {"error": "unknown op " + op}
    except Exception as error:  # report, keep serving
        answer = {"error": type(error).__name__ + ": " + str(error)}
    return answer


if __name__ == "__main__":
    main()
