#!/usr/bin/python3
"""An independent Quick Share sender for the receiver's tests.

Speaks the protocol with python3-cryptography (ECDH P-256, HKDF-SHA256,
AES-256-CBC, HMAC-SHA256) and the _pb2 modules generated from our .proto files.
Runs one scenario against 127.0.0.1:PORT and prints one JSON object.
"""

import argparse
import hashlib
import hmac
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

from proto import offline_wire_formats_pb2 as nc
from proto import securegcm_pb2 as gcm
from proto import securemessage_pb2 as sm
from proto import ukey_pb2 as ukey
from proto import wire_format_pb2 as sn

CHUNK = 512 * 1024


def hkdf(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


def pin_of(auth_key):
    h, m = 0, 1
    for b in auth_key:
        s = b - 256 if b > 127 else b
        v = h + s * m
        h = abs(v) % 9973 * (1 if v >= 0 else -1)  # the remainder keeps the sign
        m = (m * 31) % 9973
    return "%04d" % abs(h)


def derive(shared_x, client_init, server_init):
    secret = hashlib.sha256(shared_x).digest()
    transcript = client_init + server_init
    auth = hkdf(secret, b"UKEY2 v1 auth", transcript)
    nxt = hkdf(secret, b"UKEY2 v1 next", transcript)
    d2d = hashlib.sha256(b"D2D").digest()
    client = hkdf(nxt, d2d, b"client")
    server = hkdf(nxt, d2d, b"server")
    salt = hashlib.sha256(b"SecureMessage").digest()
    return {
        "auth": auth,
        "pin": pin_of(auth),
        "client_enc": hkdf(client, salt, b"ENC:2"),
        "client_sig": hkdf(client, salt, b"SIG:1"),
        "server_enc": hkdf(server, salt, b"ENC:2"),
        "server_sig": hkdf(server, salt, b"SIG:1"),
    }


def twos(n):
    raw = n.to_bytes(32, "big").lstrip(b"\0") or b"\0"
    return b"\0" + raw if raw[0] & 0x80 else raw


class Closed(Exception):
    pass


class Framed:
    """Length-prefixed frames over `self.sock`, for both ends."""

    pace = 0
    rate = 0
    paced_frames = None  # frames of one message, gathered to be paced together
    first_sent = False
    # The time this end's own slow link took by design: its paced sending,
    # and a relay's delay on each of the peer's turns.
    link_seconds = 0.0
    relay_delay = 0
    sent_since_read = False

    def send_frame(self, body):
        data = struct.pack(">I", len(body)) + body
        if self.paced_frames is not None:
            self.paced_frames.append(data)
            return
        self.send_paced(data)

    def send_paced(self, data):
        self.sent_since_read = True
        # The first message goes out whole, right behind the connection's own
        # segments, as a phone's connection request does on any link.
        if not (self.pace or self.rate) or not self.first_sent:
            self.first_sent = True
            self.sock.sendall(data)
            return
        started = time.monotonic()
        if self.rate:
            # A link of RATE bytes a second: a slice every 20 ms.
            step = max(1, int(self.rate / 50))
            for offset in range(0, len(data), step):
                part = data[offset:offset + step]
                self.sock.sendall(part)
                time.sleep(len(part) / self.rate)
        else:
            # A slow link: the message arrives in five parts spread over PACE
            # seconds.
            step = -(-len(data) // 5)
            for offset in range(0, len(data), step):
                time.sleep(self.pace / 5)
                self.sock.sendall(data[offset:offset + step])
        self.link_seconds += time.monotonic() - started

    def read_exact(self, n):
        if self.sent_since_read:
            # The peer's turn: through a relay, our message and its answer
            # each arrive its delay late.
            self.sent_since_read = False
            self.link_seconds += 2 * self.relay_delay
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                raise Closed()
            out += part
        return out

    def read_frame(self):
        (length,) = struct.unpack(">I", self.read_exact(4))
        return self.read_exact(length)


class Sender(Framed):
    def __init__(self, port, name="Pixel de Teste", sock=None, source=None):
        if sock is None:
            sock = socket.create_connection((HOST, port), timeout=20,
                                            source_address=(source, 0) if source else None)
        self.connected_at = time.monotonic()
        self.sock = sock
        self.name = name.encode()
        self.send_seq = 0
        self.recv_seq = 0
        self.buffers = {}
        self.events = {"responses": [], "alerts": [], "disconnection": False, "eof": False}
        # When each of the handshake's messages came or went out, from the
        # connection: where a slow try lost its time.
        self.events["steps"] = []
        self.incoming_keepalives = 0
        self.replay_first = False

    # ---- plain handshake
    def connection_request(self, endpoint_info=None):
        frame = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        frame.v1.type = nc.V1Frame.CONNECTION_REQUEST
        req = frame.v1.connection_request
        req.endpoint_id = "ABCD"
        req.endpoint_name = "phone"
        if endpoint_info is None:
            endpoint_info = bytes([0x02]) + os.urandom(16) + bytes([len(self.name)]) + self.name
        req.endpoint_info = endpoint_info
        req.mediums.append(nc.ConnectionRequestFrame.WIFI_LAN)
        self.send_frame(frame.SerializeToString())

    def client_init_message(self, mutate=None):
        self.key = ec.generate_private_key(ec.SECP256R1())
        numbers = self.key.public_key().public_numbers()
        pub = sm.GenericPublicKey(type=sm.EC_P256)
        pub.ec_p256_public_key.x = twos(numbers.x)
        pub.ec_p256_public_key.y = twos(numbers.y)
        finish = ukey.Ukey2Message(message_type=ukey.Ukey2Message.CLIENT_FINISH,
                                   message_data=ukey.Ukey2ClientFinished(
                                       public_key=pub.SerializeToString()).SerializeToString())
        self.finish_bytes = finish.SerializeToString()
        init = ukey.Ukey2ClientInit(version=1, random=os.urandom(32),
                                    next_protocol="AES_256_CBC-HMAC_SHA256")
        c = init.cipher_commitments.add()
        c.handshake_cipher = ukey.P256_SHA512
        c.commitment = hashlib.sha512(self.finish_bytes).digest()
        message = ukey.Ukey2Message(message_type=ukey.Ukey2Message.CLIENT_INIT)
        if mutate:
            mutate(init, message)
        if not message.HasField("message_data"):
            message.message_data = init.SerializeToString()
        return message.SerializeToString()

    def step(self, what):
        self.events["steps"].append([what, round(time.monotonic() - self.connected_at, 2)])

    def handshake(self):
        self.connection_request()
        self.client_init = self.client_init_message()
        self.send_frame(self.client_init)
        self.server_init = self.read_frame()
        self.events["seconds_to_server_init"] = time.monotonic() - self.connected_at
        self.step("server_init")
        msg = ukey.Ukey2Message.FromString(self.server_init)
        assert msg.message_type == ukey.Ukey2Message.SERVER_INIT, msg
        server = ukey.Ukey2ServerInit.FromString(msg.message_data)
        pub = sm.GenericPublicKey.FromString(server.public_key)
        x = int.from_bytes(pub.ec_p256_public_key.x, "big")
        y = int.from_bytes(pub.ec_p256_public_key.y, "big")
        peer = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
        shared = self.key.exchange(ec.ECDH(), peer)
        self.keys = derive(shared, self.client_init, self.server_init)
        self.events["pin"] = self.keys["pin"]
        self.send_frame(self.finish_bytes)
        response = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        response.v1.type = nc.V1Frame.CONNECTION_RESPONSE
        response.v1.connection_response.response = nc.ConnectionResponseFrame.ACCEPT
        response.v1.connection_response.os_info.type = nc.OsInfo.ANDROID
        self.send_frame(response.SerializeToString())
        plain = nc.OfflineFrame.FromString(self.read_frame())
        assert plain.v1.type == nc.V1Frame.CONNECTION_RESPONSE, plain
        self.step("connection_response")
        self.events["receiver_os"] = plain.v1.connection_response.os_info.type
        assert self.read_sharing().v1.HasField("paired_key_encryption")
        self.step("paired_key_encryption")
        pke = sn.Frame(version=sn.Frame.V1)
        pke.v1.type = sn.V1Frame.PAIRED_KEY_ENCRYPTION
        pke.v1.paired_key_encryption.secret_id_hash = os.urandom(6)
        pke.v1.paired_key_encryption.signed_data = os.urandom(72)
        self.send_sharing(pke)
        result = self.read_sharing()
        assert result.v1.paired_key_result.status == sn.PairedKeyResultFrame.UNABLE, result
        self.step("paired_key_result")
        pkr = sn.Frame(version=sn.Frame.V1)
        pkr.v1.type = sn.V1Frame.PAIRED_KEY_RESULT
        pkr.v1.paired_key_result.status = sn.PairedKeyResultFrame.UNABLE
        self.send_sharing(pkr)

    # ---- secure messages
    def seal(self, offline_bytes, seq=None, bad_padding=False, reserialize=False):
        if seq is None:
            self.send_seq += 1
            seq = self.send_seq
        d2d = gcm.DeviceToDeviceMessage(message=offline_bytes, sequence_number=seq)
        plain = d2d.SerializeToString()
        if bad_padding:
            # Whole blocks ending in a zero byte: never valid PKCS#7.
            plain = plain + bytes(16 - len(plain) % 16) + bytes(16)
        else:
            padder = padding.PKCS7(128).padder()
            plain = padder.update(plain) + padder.finalize()
        iv = os.urandom(16)
        enc = Cipher(algorithms.AES(self.keys["client_enc"]), modes.CBC(iv)).encryptor()
        body = enc.update(plain) + enc.finalize()
        meta = gcm.GcmMetadata(type=gcm.DEVICE_TO_DEVICE_MESSAGE, version=1)
        hb = sm.HeaderAndBody(body=body)
        hb.header.signature_scheme = sm.HMAC_SHA256
        hb.header.encryption_scheme = sm.AES_256_CBC
        hb.header.iv = iv
        hb.header.public_metadata = meta.SerializeToString()
        signed = hb.SerializeToString()
        signature = hmac.new(self.keys["client_sig"], signed, hashlib.sha256).digest()
        if reserialize:
            # The same fields, body first: equal content, other bytes.
            header = hb.header.SerializeToString()
            signed = (b"\x12" + encode_varint(len(body)) + body +
                      b"\x0a" + encode_varint(len(header)) + header)
        return sm.SecureMessage(header_and_body=signed, signature=signature).SerializeToString()

    def send_offline(self, frame, **kw):
        sealed = self.seal(frame.SerializeToString(), **kw)
        self.send_frame(sealed)
        if self.replay_first and self.send_seq == 1:
            self.send_frame(sealed)  # the very first secure message, twice
        return sealed

    def payload_frame(self, pid, ptype, total, offset, body, flags):
        frame = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        frame.v1.type = nc.V1Frame.PAYLOAD_TRANSFER
        t = frame.v1.payload_transfer
        t.packet_type = nc.PayloadTransferFrame.DATA
        t.payload_header.id = pid
        t.payload_header.type = ptype
        if total is not None:
            t.payload_header.total_size = total
        t.payload_header.is_sensitive = False
        t.payload_chunk.flags = flags
        t.payload_chunk.offset = offset
        if body is not None:
            t.payload_chunk.body = body
        return frame

    def send_bytes(self, data, pid=None, total="auto", chunk=None):
        if pid is None:
            pid = struct.unpack(">q", os.urandom(8))[0]
        size = len(data) if total == "auto" else total
        BYTES = nc.PayloadTransferFrame.PayloadHeader.BYTES
        step = chunk or max(len(data), 1)
        # Paced, the payload's frames are one message: they go out back to
        # back, the whole arriving over PACE seconds or at RATE.
        if self.pace or self.rate:
            self.paced_frames = []
        for offset in range(0, max(len(data), 1), step):
            self.send_offline(self.payload_frame(pid, BYTES, size, offset,
                                                 data[offset:offset + step], 0))
        self.send_offline(self.payload_frame(pid, BYTES, size, len(data), None, 1))
        if self.paced_frames is not None:
            frames, self.paced_frames = self.paced_frames, None
            self.send_paced(b"".join(frames))

    def send_sharing(self, frame, chunk=None):
        self.send_bytes(frame.SerializeToString(), chunk=chunk)

    def send_file(self, pid, data, announced=None, chunk=CHUNK, last=True):
        FILE = nc.PayloadTransferFrame.PayloadHeader.FILE
        total = len(data) if announced is None else announced
        offset = 0
        while offset < len(data):
            part = data[offset:offset + chunk]
            self.send_offline(self.payload_frame(pid, FILE, total, offset, part, 0))
            offset += len(part)
        if last:
            self.send_offline(self.payload_frame(pid, FILE, total, offset, None, 1))

    def open_secure(self, raw):
        msg = sm.SecureMessage.FromString(raw)
        expected = hmac.new(self.keys["server_sig"], msg.header_and_body, hashlib.sha256).digest()
        assert hmac.compare_digest(expected, msg.signature), "bad signature from receiver"
        hb = sm.HeaderAndBody.FromString(msg.header_and_body)
        dec = Cipher(algorithms.AES(self.keys["server_enc"]), modes.CBC(hb.header.iv)).decryptor()
        plain = dec.update(hb.body) + dec.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        plain = unpadder.update(plain) + unpadder.finalize()
        d2d = gcm.DeviceToDeviceMessage.FromString(plain)
        self.recv_seq += 1
        assert d2d.sequence_number == self.recv_seq, (d2d.sequence_number, self.recv_seq)
        return nc.OfflineFrame.FromString(d2d.message)

    def read_sharing(self):
        """Reads secure frames until a whole Sharing frame arrived."""
        while True:
            frame = self.open_secure(self.read_frame())
            t = frame.v1.type
            if t == nc.V1Frame.DISCONNECTION:
                self.events["disconnection"] = True
                continue
            if t == nc.V1Frame.KEEP_ALIVE:
                self.incoming_keepalives += 1
                continue
            if t != nc.V1Frame.PAYLOAD_TRANSFER:
                continue
            p = frame.v1.payload_transfer
            buf = self.buffers.setdefault(p.payload_header.id, b"")
            buf += p.payload_chunk.body
            self.buffers[p.payload_header.id] = buf
            if p.payload_chunk.flags & 1:
                del self.buffers[p.payload_header.id]
                return sn.Frame.FromString(buf)

    def introduce(self, files=(), texts=(), chunk=None):
        intro = introduction_frame(files, texts)
        self.send_sharing(intro, chunk=chunk)
        return intro.ByteSize()

    def read_response(self):
        frame = self.read_sharing()
        status = frame.v1.connection_response.status
        name = sn.ConnectionResponseFrame.Status.Name(status)
        self.events["responses"].append(name)
        if len(self.events["responses"]) == 1 and hasattr(self, "connected_at"):
            # From the connection to the answer, which follows the prompt, and
            # how much of that its own slow link took.
            self.events["seconds_to_answer"] = time.monotonic() - self.connected_at
            self.events["link_seconds_to_answer"] = self.link_seconds
            self.step("answer")
        return name

    def drain(self):
        """Reads until the receiver closes, noting what it said."""
        try:
            while True:
                raw = self.read_frame()
                try:
                    frame = self.open_secure(raw)
                except Exception:
                    continue
                if frame.v1.type == nc.V1Frame.DISCONNECTION:
                    self.events["disconnection"] = True
                elif frame.v1.type == nc.V1Frame.KEEP_ALIVE:
                    self.incoming_keepalives += 1
                elif frame.v1.type == nc.V1Frame.PAYLOAD_TRANSFER:
                    p = frame.v1.payload_transfer
                    buf = self.buffers.get(p.payload_header.id, b"") + p.payload_chunk.body
                    self.buffers[p.payload_header.id] = buf
                    if p.payload_chunk.flags & 1:
                        del self.buffers[p.payload_header.id]
                        f = sn.Frame.FromString(buf)
                        if f.v1.HasField("connection_response"):
                            self.events["responses"].append(
                                sn.ConnectionResponseFrame.Status.Name(f.v1.connection_response.status))
        except (Closed, ConnectionResetError, socket.timeout):
            self.events["eof"] = True


class Relay:
    """A relay on 127.0.0.1 that connects to the receiver as soon as its client
    connects and forwards each direction DELAY seconds late: a link whose round
    trip is twice DELAY longer, unseen by the receiver's system, whose
    connection is a local one."""

    def __init__(self, port, delay, source=None):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.delay = delay
        self.target = ("127.0.0.1", port)
        self.source = (source, 0) if source else None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        client, _ = self.listener.accept()
        self.listener.close()
        try:
            server = socket.create_connection(self.target, timeout=20,
                                              source_address=self.source)
        except OSError:
            client.close()
            return
        server.settimeout(None)
        self.forward(client, server)
        self.forward(server, client)

    def forward(self, source, target):
        """What SOURCE sends, written to TARGET DELAY seconds later; its end too."""
        late = queue.Queue()

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                late.put((time.monotonic() + self.delay, data))
                if not data:
                    return

        def write():
            while True:
                due, data = late.get()
                time.sleep(max(0, due - time.monotonic()))
                try:
                    if not data:
                        target.shutdown(socket.SHUT_WR)
                        return
                    target.sendall(data)
                except OSError:
                    return

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()


def introduction_frame(files=(), texts=()):
    intro = sn.Frame(version=sn.Frame.V1)
    intro.v1.type = sn.V1Frame.INTRODUCTION
    for name, size, pid in files:
        f = intro.v1.introduction.file_metadata.add()
        f.name = name
        f.size = size
        f.payload_id = pid
        f.mime_type = "application/octet-stream"
    for ttype, title, size, pid in texts:
        t = intro.v1.introduction.text_metadata.add()
        t.type = ttype
        t.text_title = title
        t.size = size
        t.payload_id = pid
    return intro


def encode_varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


FILE_PID = 1001


PADDING = {}


def padded_chunk(pid, total, offset, body, how, pad):
    """A serialized chunk frame of BODY made PAD bytes longer as HOW says."""
    FILE = nc.PayloadTransferFrame.PayloadHeader.FILE
    transfer = nc.PayloadTransferFrame(packet_type=nc.PayloadTransferFrame.DATA)
    transfer.payload_header.id = pid
    transfer.payload_header.type = FILE
    transfer.payload_header.total_size = total
    transfer.payload_header.is_sensitive = False
    if how == "name":
        transfer.payload_header.file_name = "n" * pad
    # Joined once at the end: megabytes copied once, not at every level.
    chunk = [nc.PayloadTransferFrame.PayloadChunk(flags=0, offset=offset).SerializeToString()]
    if how == "bodies":
        # Two body fields: a parser keeps the last.
        if pad not in PADDING:
            PADDING[pad] = b"\x1a" + encode_varint(pad) + bytes(pad)
        chunk.append(PADDING[pad])
    chunk.append(b"\x1a" + encode_varint(len(body)) + body)
    chunk_bytes = sum(len(part) for part in chunk)
    inner = [transfer.SerializeToString(), b"\x1a" + encode_varint(chunk_bytes)] + chunk
    inner_bytes = sum(len(part) for part in inner)
    v1 = [b"\x08" + encode_varint(nc.V1Frame.PAYLOAD_TRANSFER) + b"\x22" +
          encode_varint(inner_bytes)] + inner
    v1_bytes = sum(len(part) for part in v1)
    return b"".join([b"\x08\x01\x12" + encode_varint(v1_bytes)] + v1)


def introduction_of(count, name_bytes):
    """COUNT files with names of NAME_BYTES bytes, serialized."""
    intro = sn.Frame(version=sn.Frame.V1)
    intro.v1.type = sn.V1Frame.INTRODUCTION
    filler = "n" * (name_bytes - 10)
    for i in range(count):
        f = intro.v1.introduction.file_metadata.add()
        f.name = "%05d-%s.jpg" % (i, filler)
        f.size = 1 << 20
        f.payload_id = 3000 + i
        f.mime_type = "application/octet-stream"
    return intro.SerializeToString()


def scenario(args):
    name = args.scenario
    # A large introduction is built before connecting: in Python, on a loaded
    # machine, that takes longer than the receiver waits for an offer.
    prepared = None
    if name.startswith("answer:"):
        prepared = introduction_of(*(int(v) for v in name.split(":")[1:3]))
    elif name.startswith("offer:"):
        count, name_bytes = (int(v) for v in name.split(":")[1:3])
        filler = "n" * (name_bytes - 10)
        prepared = introduction_frame(
            files=[("%05d-%s.jpg" % (i, filler), 1 << 20, 3000 + i) for i in range(count)])
    elif name.startswith("big-offer:"):
        count = int(name.split(":", 1)[1])
        prepared = introduction_frame(
            files=[("%04d-" % i + "n" * 250 + ".jpg", 1 << 20, 3000 + i) for i in range(count)])
    if args.cancel_first:
        # Goes as far as the paired-key exchange, cancels before any offer and
        # waits for the receiver to close; the scenario then runs on a new
        # connection from the same address.
        first = Sender(args.port, name=args.name, source=args.source)
        first.pace = args.pace
        first.handshake()
        cancel = sn.Frame(version=sn.Frame.V1)
        cancel.v1.type = sn.V1Frame.CANCEL
        first.send_sharing(cancel)
        first.drain()
        first.sock.close()
    if args.relay_delay:
        relay = Relay(args.port, args.relay_delay, args.source)
        s = Sender(relay.port, name=args.name)
        s.relay_delay = args.relay_delay
    else:
        s = Sender(args.port, name=args.name, source=args.source)
    s.pace = args.pace
    s.rate = args.rate
    if args.connected:
        with open(args.connected, "ab") as f:
            f.write(b"c")

    if name.startswith("client-init:"):
        row = name.split(":", 1)[1]
        mutations = {
            "type": lambda i, m: setattr(m, "message_type", ukey.Ukey2Message.SERVER_INIT),
            "data": lambda i, m: setattr(m, "message_data", b"\xff\xff\xff"),
            "version": lambda i, m: i.ClearField("version"),
            "random": lambda i, m: setattr(i, "random", os.urandom(31)),
            "cipher": lambda i, m: [setattr(c, "handshake_cipher", ukey.CURVE25519_SHA512)
                                    for c in i.cipher_commitments],
            "protocol": lambda i, m: setattr(i, "next_protocol", "AES_256_GCM"),
        }
        s.connection_request()
        s.send_frame(s.client_init_message(mutations[row]))
        try:
            msg = ukey.Ukey2Message.FromString(s.read_frame())
            alert = ukey.Ukey2Alert.FromString(msg.message_data)
            s.events["alerts"].append(ukey.Ukey2Alert.AlertType.Name(alert.type))
        except Closed:
            pass
        s.drain()
        return s.events

    if name == "replay":
        s.replay_first = True
        try:
            s.handshake()
        except (Closed, ConnectionResetError):
            pass
        s.drain()
        return s.events

    if name.startswith("offer:"):
        # COUNT files with names of NAME_BYTES bytes, the introduction sent in
        # payload chunks of CHUNK bytes (0: in one). Closed on the way, it
        # says when and after which of its steps.
        try:
            s.handshake()
            s.events["introduction_bytes"] = prepared.ByteSize()
            s.send_sharing(prepared, chunk=int(name.split(":")[3]) or None)
            s.step("introduction_written")
            s.read_response()
        except (Closed, ConnectionResetError, BrokenPipeError) as e:
            s.step("closed: %s" % type(e).__name__)
            return s.events
        s.drain()
        return s.events

    s.handshake()

    if name == "files":
        blobs = []
        for i, file_arg in enumerate(args.file):
            announced, path = file_arg.split("=", 1)
            with open(path, "rb") as f:
                blobs.append((announced, f.read(), 2000 + i))
        s.introduce(files=[(n, len(d), pid) for n, d, pid in blobs])
        if s.read_response() == "ACCEPT":
            for _, data, pid in blobs:
                s.send_file(pid, data)
        s.drain()
    elif name == "links":
        s.introduce(texts=[(sn.TextMetadata.URL, "a", 10, 7), (sn.TextMetadata.URL, "b", 10, 8)])
        s.drain()
    elif name.startswith("big-offer:"):
        # As many files as a phone may offer, each with a name of the longest
        # kind: the largest introduction an honest sender makes.
        s.send_sharing(prepared)
        s.read_response()
        s.drain()
    elif name.startswith("answer:"):
        # As "offer:", but gone as soon as the answer is read, whatever it is.
        chunk = int(name.split(":")[3])
        s.send_bytes(prepared, chunk=chunk or None)
        # A phone waits as long as the person takes to answer.
        s.sock.settimeout(120)
        s.read_response()
        s.sock.close()
    elif name.startswith("text:"):
        size = int(name.split(":", 1)[1])
        body = b"x" * size
        s.introduce(texts=[(sn.TextMetadata.TEXT, "t", len(body), 78)])
        if s.read_response() == "ACCEPT":
            s.send_bytes(body, pid=78)
        s.drain()
    elif name == "text":
        body = "Olá do telefone".encode()
        s.introduce(texts=[(sn.TextMetadata.TEXT, "t", len(body), 77)])
        if s.read_response() == "ACCEPT":
            s.send_bytes(body, pid=77)
        s.drain()
    elif name.startswith("link="):
        url = name.split("=", 1)[1].encode()
        s.introduce(texts=[(sn.TextMetadata.URL, "title", len(url), 55)])
        if s.read_response() == "ACCEPT":
            s.send_bytes(url, pid=55)
        s.drain()
    elif name == "chunk-before-consent":
        s.introduce(files=[("early.bin", 10, FILE_PID)])
        s.send_file(FILE_PID, b"0123456789")
        s.drain()
    elif name == "id0-bytes":
        s.send_bytes(b"https://example.com/", pid=0)
        s.drain()
    elif name == "reserialized":
        frame = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        frame.v1.type = nc.V1Frame.KEEP_ALIVE
        s.send_offline(frame, reserialize=True)
        s.drain()
    elif name == "bad-padding":
        frame = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        frame.v1.type = nc.V1Frame.KEEP_ALIVE
        s.send_offline(frame, bad_padding=True)
        s.drain()
    elif name == "too-large":
        s.send_offline(s.payload_frame(9, nc.PayloadTransferFrame.PayloadHeader.BYTES, 5242881, 0,
                                       b"x", 0))
        s.drain()
    elif name in ("chunk-past-size", "chunk-short"):
        s.introduce(files=[("sized.bin", 10, FILE_PID)])
        if s.read_response() == "ACCEPT":
            if name == "chunk-past-size":
                s.send_file(FILE_PID, b"0123456789A", announced=10)
            else:
                s.send_file(FILE_PID, b"01234", announced=10)
        s.drain()
    elif name == "duplicate-id":
        s.introduce(files=[("a.bin", 1, FILE_PID), ("b.bin", 1, FILE_PID)])
        s.drain()
    elif name == "bandwidth-upgrade":
        s.introduce(files=[("upgrade.bin", 4, FILE_PID)])
        if s.read_response() == "ACCEPT":
            frame = nc.OfflineFrame(version=nc.OfflineFrame.V1)
            frame.v1.type = nc.V1Frame.BANDWIDTH_UPGRADE_NEGOTIATION
            s.send_offline(frame)
            alive = nc.OfflineFrame(version=nc.OfflineFrame.V1)
            alive.v1.type = nc.V1Frame.KEEP_ALIVE
            alive.v1.keep_alive.ack = False
            s.send_offline(alive)
            s.send_file(FILE_PID, b"abcd")
        s.drain()
    elif name.startswith("stream:"):
        # One file of SIZE bytes, sent until one byte short of its end unless
        # the receiver goes first: a transfer the receiver's end cuts short.
        _, announced, size = name.split(":", 2)
        size = int(size)
        s.introduce(files=[(announced, size, FILE_PID)])
        try:
            if s.read_response() == "ACCEPT":
                block = bytes(range(256)) * (CHUNK // 256)
                FILE = nc.PayloadTransferFrame.PayloadHeader.FILE
                offset = 0
                while offset < size - 1:
                    body = block[:min(CHUNK, size - 1 - offset)]
                    s.send_offline(s.payload_frame(FILE_PID, FILE, size, offset, body, 0))
                    offset += len(body)
            s.drain()
        except (Closed, BrokenPipeError, ConnectionResetError):
            s.events["cut"] = True
    elif name.startswith("many:") or name.startswith("many-then-gone:"):
        # COUNT files of SIZE bytes each, named 00000.bin on, sent back to
        # back as fast as the receiver reads them; each file begins with its
        # number (8 bytes, big-endian) when it has room. "many-then-gone"
        # closes the connection as soon as the last byte went out.
        count, size = (int(v) for v in name.split(":")[1:3])
        files = [("%05d.bin" % i, size, 5000 + i) for i in range(count)]
        s.introduce(files=files)
        # A receiver that falls behind keeps the socket full for a while.
        s.sock.settimeout(600)
        if s.read_response() == "ACCEPT":
            start = time.monotonic()
            block = os.urandom(size)
            for i, (_, _, pid) in enumerate(files):
                s.send_file(pid, (struct.pack(">q", i) + block[8:]) if size >= 8 else block)
            s.events["seconds_sending"] = time.monotonic() - start
            if name.startswith("many-then-gone:"):
                s.sock.close()
                return s.events
            s.drain()
            s.events["seconds_to_end"] = time.monotonic() - start
        else:
            s.drain()
    elif name.startswith("padded-chunks:"):
        # A file of COUNT bytes after a one-byte one, sent one byte a chunk,
        # each chunk's frame made PAD bytes longer as HOW says: "name" puts
        # them in the header's file_name, "bodies" in a first body field
        # that the chunk's own body follows, "none" leaves them out.
        count, how, pad = name.split(":")[1:4]
        count, pad = int(count), int(pad)
        s.introduce(files=[("first.bin", 1, FILE_PID), ("padded.bin", count, FILE_PID + 1)])
        s.sock.settimeout(600)
        s.events["chunks_sent"] = 0
        try:
            if s.read_response() == "ACCEPT":
                s.send_file(FILE_PID, b"\x01")
                start = time.monotonic()
                for offset in range(count):
                    body = bytes([offset % 251])
                    s.send_frame(s.seal(padded_chunk(FILE_PID + 1, count, offset, body, how,
                                                     pad)))
                    s.events["chunks_sent"] += 1
                s.send_offline(s.payload_frame(FILE_PID + 1, nc.PayloadTransferFrame.PayloadHeader.FILE,
                                               count, count, None, 1))
                s.events["seconds_sending"] = time.monotonic() - start
            s.drain()
        except (Closed, BrokenPipeError, ConnectionResetError):
            s.events["cut"] = True
    elif name == "no-answer":
        s.introduce(files=[("waiting.bin", 1, FILE_PID)])
        s.drain()
    else:
        raise SystemExit("unknown scenario " + name)
    s.events["keepalives"] = s.incoming_keepalives
    return s.events


# The receiver's address: this machine's, or the near side of a slow link
# made beneath TCP when the sender runs on its far side.
HOST = os.environ.get("QUORVELINE_NEAR_ADDRESS", "127.0.0.1")


def behind_round_trip(milliseconds):
    """Runs this sender again on the far side of a link whose every packet
    takes MILLISECONDS to go and come back (delayed_link.py), and ends with
    it: the kernels on both sides measure that round trip as over a real slow
    network."""
    argv = sys.argv[1:]
    at = argv.index("--round-trip-ms")
    del argv[at:at + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    link = os.path.join(here, "..", "..", "..", "QuorvelineCore", "tests", "python",
                        "delayed_link.py")
    sys.stdout.flush()
    return subprocess.call([sys.executable, link, "--delay-ms", str(milliseconds), "--",
                            sys.executable, os.path.abspath(__file__)] + argv)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--name", default="Pixel de Teste")
    parser.add_argument("--source", help="the address to connect from")
    parser.add_argument("--pace", type=float, default=0,
                        help="seconds over which each message after the first (a byte "
                        "payload's frames together) arrives, in parts")
    parser.add_argument("--rate", type=float, default=0,
                        help="bytes a second at which each message after the first arrives")
    parser.add_argument("--relay-delay", type=float, default=0,
                        help="seconds by which a relay delays each direction")
    parser.add_argument("--cancel-first", action="store_true",
                        help="cancel a first connection before its offer, then run the scenario")
    parser.add_argument("--connected", help="a file to add a byte to once connected")
    parser.add_argument("--round-trip-ms", type=float, default=0,
                        help="send from the far side of a link with this round trip beneath "
                        "TCP (needs root)")
    args = parser.parse_args()
    if args.round_trip_ms:
        sys.exit(behind_round_trip(args.round_trip_ms))
    events = scenario(args)
    print(json.dumps(events))


if __name__ == "__main__":
    main()
