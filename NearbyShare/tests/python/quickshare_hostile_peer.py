#!/usr/bin/python3
"""Peers that try to wear a Quick Share receiver out, for its limits' tests.

Modes, each against 127.0.0.1:PORT, printing one JSON object:
  silent    COUNT connections that send nothing, spread over ADDRESSES source
            addresses 127.0.0.2 and up; waits until the receiver closed them all
            (or PATIENCE seconds passed) and says how many it closed.
  dribble   the same, each sending one byte of a connection request every half
            second.
  hold      COUNT silent connections, kept open from the moment READY is written
            until the file RELEASE appears; then they are closed.
  renew     like hold, but each connection the receiver closes is opened again
            from the same address at once, so the silent ones always fill
            every place the receiver gives them.
  late-init like renew, but each connection sends a valid connection request
            and client init DELAY seconds after it opened, then nothing more.
  announce  like renew, but each connection sends the 4-byte length of a
            LENGTH-byte frame at once, then nothing more.
  one-byte  like renew, but each connection sends one byte at once, then
            nothing more.
  large     like renew, but each connection sends the length of a frame of
            5,242,879 bytes and then as much of 5,000,000 bytes of it as the
            receiver takes, before any client init.
  init, agreed-renew, intro, offer
            like renew, but each connection sends a valid connection request
            and client init at once and then stops (init); or finishes the key
            agreement and stops (agreed-renew); or goes on with the paired-key
            frames and the first half of an introduction and stops (intro); or
            makes a valid offer of one file and never answers (offer). What the
            receiver sends is read and ignored.
  trickle   like init, but the connection request and client init go out one
            byte every INTERVAL seconds (0.85 unless given), never whole in time.
  trickle-steps
            like offer, but every message goes out one byte every INTERVAL
            seconds: each step ends, slowly.
  holder    like agreed-renew, then 600 KiB of a 1 MiB frame (past what the
            receiver lets strangers hold, so it stops reading them) and then one
            byte of it every 0.9 s.
  paced     like agreed-renew, then the length of a frame of 1,000,000 bytes
            and its bytes at RATE bytes a second (2,560 unless given), a
            quarter second's worth at a time, never whole in time.
  burst     like agreed-renew, then the length of a frame of 5,000,000 bytes
            and its first BURST_BYTES bytes (262,144 unless given) in one
            write, then nothing.
  burst-trickle
            like burst, then the frame's bytes at RATE bytes a second (2,560
            unless given), a quarter second's worth at a time.
  window    like agreed-renew, then the length of a frame of 5,000,000 bytes,
            64 KiB of it at once and again every 4 s, and between those its
            bytes at RATE bytes a second.
  stepping  like offer, but each whole message goes out STEP seconds (0.9
            unless given) after the last: the connection request and client
            init at once, then the client finish, the connection response, the
            paired-key encryption, the paired-key result and the introduction.
  The staged modes (one-byte ... stepping) say how long the one that stayed
            longest in its handshake stayed there ("longest_handshake", seconds
            from the receiver's first answer to its close, or to the release for
            those still open; left out when none was answered), and the longest
            turn of this program's own loop, by which it may have seen a close
            late ("slowest_turn").
  With --one-time, renewing modes connect from a new address every time,
            127.a.b.c over the /16s of 127/8 outside 127.0/16 (ADDRESSES is then
            ignored). With --burst N --trigger FILE, each time FILE grows, N more
            strangers of the mode arrive at once, not renewed. With --once, the
            staged modes open COUNT strangers and renew none. With --arrivals
            RATE, RATE new strangers of the mode arrive each second from one-time
            addresses, not renewed, until the release. With --introduction, the
            modes that hold a frame (holder ... window) first send the
            paired-key frames, so that their frame is where the introduction
            belongs. --frame-bytes sets the length paced announces. With --first-closed FILE,
            the staged modes write FILE once each of their first COUNT strangers
            was closed.
  agreed    COUNT connections over ADDRESSES source addresses, one after the
            other, each finishing the key agreement and then sending nothing;
            held from the moment READY is written until RELEASE appears. Says
            how many finished the agreement and how many the receiver closed.
  payloads  COUNT connections that finish the key agreement and, without an
            offer, open PAYLOADS byte payloads each, announced at ANNOUNCED
            bytes (0: not announced) and filled in CHUNK-byte chunks up to FILL
            bytes, round by round; held like `agreed`.
  keepalive the key agreement, then keep-alives sent as fast as possible without
            ever reading, until the receiver drops the connection or BUDGET bytes
            went out.
  frames    COUNT connections one after the other, each started when a line
            arrives on standard input: the key agreement up to the client
            finish, PLAIN whole plain keep-alive frames where the connection
            response belongs, the connection response, then SECURE whole secure
            frames of a type the receiver does not handle; then it ends its
            sending and waits (PATIENCE seconds at most) for the receiver to
            close. Prints one JSON line per connection.
"""

import argparse
import hashlib
import heapq
import hmac
import json
import os
import resource
import selectors
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from proto import offline_wire_formats_pb2 as nc
from proto import securegcm_pb2 as gcm
from proto import securemessage_pb2 as sm
from proto import ukey_pb2 as ukey
from proto import wire_format_pb2 as sn

import quickshare_sender as qs


def raise_descriptor_limit():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def source_address(i, addresses):
    return "127.0.0.%d" % (2 + i % addresses) if addresses > 0 else "127.0.0.1"


def open_from(source, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


class Sources:
    """Where renewing strangers connect from: ADDRESSES fixed addresses, each
    reopened connection from the one it had; or, ONE_TIME, a new address for
    every connection, spread over the /16s of 127/8 outside 127.0/16 (where
    the honest senders of the tests are)."""

    def __init__(self, addresses, one_time):
        self.addresses = addresses
        self.one_time = one_time
        self.used = 0

    def first(self, i):
        return self.fresh() if self.one_time else source_address(i, self.addresses)

    def again(self, source):
        return self.fresh() if self.one_time else source

    def fresh(self):
        n = self.used
        self.used += 1
        a = 1 + n % 254
        b = (n // 254) % 256
        c = 1 + (n // (254 * 256)) % 254
        return "127.%d.%d.%d" % (a, b, c)


def open_connections(port, count, addresses):
    return [open_from(source_address(i, addresses), port) for i in range(count)]


def renew_until_released(port, count, sources, ready, release, patience, at_once=b"",
                         later=None, delay=0):
    """Keeps COUNT connections open, reopening each one the receiver closes;
    each sends AT_ONCE when it opens and LATER() DELAY seconds after. Returns
    how many were opened in all."""
    selector = selectors.DefaultSelector()
    due = {}

    def start(source):
        s = open_from(source, port)
        if at_once:
            s.send(at_once)
        selector.register(s, selectors.EVENT_READ, source)
        if later:
            due[s] = time.monotonic() + delay

    for i in range(count):
        start(sources.first(i))
    opened = count
    with open(ready, "w"):
        pass
    deadline = time.monotonic() + patience
    while not os.path.exists(release) and time.monotonic() < deadline:
        now = time.monotonic()
        for s in [s for s, when in due.items() if when <= now]:
            del due[s]
            try:
                s.send(later())
            except OSError:
                pass
        for key, _ in selector.select(timeout=0.02):
            if not closed_by_peer(key.fileobj):
                continue
            selector.unregister(key.fileobj)
            due.pop(key.fileobj, None)
            key.fileobj.close()
            try:
                start(sources.again(key.data))
                opened += 1
            except OSError:
                pass
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    return opened


HOLDER_FRAME = 1 << 20
HOLDER_SENT = 600 << 10
PACED_FRAME = 1000000
BURST_FRAME = 5000000
BURST_BYTES = 262144  # --burst-bytes
PACED_EVERY = 0.25
PACED_RATE = 2560  # bytes a second; --rate
HOLDER_DRIP = 0.9
WINDOW_BYTES = 64 << 10
WINDOW_EVERY = 4.0
AT_INTRODUCTION = False  # --introduction
# Modes whose frame's bytes go on at PACED_RATE once their first part is out.
TRICKLING = ("paced", "burst-trickle", "window")
HOLDING = ("holder", "paced", "burst", "burst-trickle", "window")


class Staged:
    """One renewing stranger that goes as far as its STAGE and stops; with an
    INTERVAL, what it sends goes out one byte at a time."""

    def __init__(self, port, source, stage, interval=0, renew=True, step=0, prepared=None):
        """PREPARED: what first_message(STAGE) made for it beforehand."""
        self.stage = stage
        self.interval = interval
        self.step = step
        self.renew = renew
        self.sender, self.out = prepared or Staged.first_message(stage)
        self.sock = open_from(source, port)
        self.opened_at = time.monotonic()
        self.answered_at = None  # the receiver's first answer: its place
        self.next_send = self.opened_at + step
        self.source = source
        self.inbox = b""
        self.steps = []  # whole messages still to go, one every STEP seconds
        self.agreed = False
        self.closed = False
        self.timed = False  # waits in the heap of paced sends
        self.flush()

    @staticmethod
    def first_message(stage):
        """The sender of a stranger of STAGE and what it sends first."""
        if stage == "one-byte":
            return None, b"\x00"
        if stage == "large":
            return None, struct.pack(">I", 5242879) + b"\x55" * 5000000
        sender = qs.Sender.__new__(qs.Sender)
        frames = []
        sender.send_frame = frames.append
        sender.name = b"Estranho"
        sender.connection_request()
        sender.client_init = sender.client_init_message()
        frames.append(sender.client_init)
        return sender, b"".join(struct.pack(">I", len(f)) + f for f in frames)

    def pending(self):
        """Whether it has something to send, now or later."""
        return bool(self.out) or bool(self.steps) or (self.stage == "holder" and self.agreed)

    def flush(self):
        if self.steps and not self.out:
            if time.monotonic() < self.next_send:
                return
            self.out = self.steps.pop(0)
            self.next_send = time.monotonic() + self.step
        if self.stage == "holder" and self.agreed and not self.out:
            # Its frame is past what the receiver holds: a byte more of it now
            # and then.
            if time.monotonic() < self.next_send:
                return
            self.out = b"\x55"
            self.next_send = time.monotonic() + HOLDER_DRIP
        if self.stage in TRICKLING and self.agreed and not self.out:
            now = time.monotonic()
            if now < self.next_send:
                return
            self.out = b"\x55" * int(PACED_RATE * PACED_EVERY)
            self.next_send = max(self.next_send + PACED_EVERY, now)
            if self.stage == "window" and now >= self.window_at:
                self.out += b"\x55" * WINDOW_BYTES
                self.window_at += WINDOW_EVERY
        if self.interval and self.out:
            if time.monotonic() < self.next_send:
                return
            self.next_send = time.monotonic() + self.interval
            limit = 1
        else:
            limit = 262144
        while self.out:
            try:
                n = self.sock.send(self.out[:limit])
            except BlockingIOError:
                return
            except OSError:
                self.out = b""  # closed: the next read says so
                return
            self.out = self.out[n:]
            if self.interval:
                return

    def readable(self):
        """Reads what arrived; false once the receiver closed."""
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                break
            except OSError:
                return False
            if not data:
                return False
            if self.answered_at is None:
                self.answered_at = time.monotonic()
            if self.stage in ("init", "one-byte", "large", "trickle") or self.agreed:
                continue
            self.inbox += data
        if not self.agreed and len(self.inbox) >= 4:
            (length,) = struct.unpack(">I", self.inbox[:4])
            if len(self.inbox) >= 4 + length:
                self.agree(self.inbox[4:4 + length])
        return True

    def agree(self, server_init):
        self.agreed = True
        s = self.sender
        frames = []
        s.send_frame = frames.append
        msg = ukey.Ukey2Message.FromString(server_init)
        server = ukey.Ukey2ServerInit.FromString(msg.message_data)
        pub = sm.GenericPublicKey.FromString(server.public_key)
        x = int.from_bytes(pub.ec_p256_public_key.x, "big")
        y = int.from_bytes(pub.ec_p256_public_key.y, "big")
        peer = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
        s.keys = qs.derive(s.key.exchange(ec.ECDH(), peer), s.client_init, server_init)
        s.send_seq = 0
        s.replay_first = False
        # Where each whole message ends among the frames.
        ends = []
        s.send_frame(s.finish_bytes)
        ends.append(len(frames))
        response = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        response.v1.type = nc.V1Frame.CONNECTION_RESPONSE
        response.v1.connection_response.response = nc.ConnectionResponseFrame.ACCEPT
        s.send_frame(response.SerializeToString())
        ends.append(len(frames))
        if self.stage in ("intro", "offer", "trickle-steps", "stepping") or (
                AT_INTRODUCTION and self.stage in HOLDING):
            pke = sn.Frame(version=sn.Frame.V1)
            pke.v1.type = sn.V1Frame.PAIRED_KEY_ENCRYPTION
            pke.v1.paired_key_encryption.secret_id_hash = os.urandom(6)
            pke.v1.paired_key_encryption.signed_data = os.urandom(72)
            s.send_sharing(pke)
            ends.append(len(frames))
            pkr = sn.Frame(version=sn.Frame.V1)
            pkr.v1.type = sn.V1Frame.PAIRED_KEY_RESULT
            pkr.v1.paired_key_result.status = sn.PairedKeyResultFrame.UNABLE
            s.send_sharing(pkr)
            ends.append(len(frames))
        if self.stage in ("intro", "offer", "trickle-steps", "stepping"):
            intro = sn.Frame(version=sn.Frame.V1)
            intro.v1.type = sn.V1Frame.INTRODUCTION
            f = intro.v1.introduction.file_metadata.add()
            f.name = "estranho.bin"
            f.size = 1000
            f.payload_id = 4242
            f.mime_type = "application/octet-stream"
            data = intro.SerializeToString()
            if self.stage in ("offer", "trickle-steps", "stepping"):
                s.send_bytes(data)
            else:
                BYTES = nc.PayloadTransferFrame.PayloadHeader.BYTES
                s.send_offline(s.payload_frame(7, BYTES, len(data), 0, data[:len(data) // 2], 0))
            ends.append(len(frames))
        framed = [struct.pack(">I", len(f)) + f for f in frames]
        if self.stage == "stepping":
            self.steps = [b"".join(framed[a:b]) for a, b in zip([0] + ends, ends)]
        else:
            self.out += b"".join(framed)
        if self.stage == "holder":
            self.out += struct.pack(">I", HOLDER_FRAME) + b"\x55" * HOLDER_SENT
            self.next_send = time.monotonic() + HOLDER_DRIP
        if self.stage in ("burst", "burst-trickle"):
            self.out += struct.pack(">I", BURST_FRAME) + b"\x55" * BURST_BYTES
        if self.stage == "window":
            self.out += struct.pack(">I", BURST_FRAME) + b"\x55" * WINDOW_BYTES
            self.window_at = time.monotonic() + WINDOW_EVERY
        if self.stage == "paced":
            self.out += struct.pack(">I", PACED_FRAME)
        if self.stage in TRICKLING:
            self.next_send = time.monotonic() + PACED_EVERY
        self.flush()


def renew_staged(port, count, sources, ready, release, patience, stage, interval=0, burst=0,
                 trigger=None, once=False, arrivals=0, step=0, first_closed=None):
    """Keeps COUNT strangers of STAGE open, reopening each one the receiver
    closes at once unless ONCE; BURST more, not renewed, each time TRIGGER
    grows; ARRIVALS more each second. Returns how many were opened in all and
    the longest time one that was answered stayed in its handshake (None if
    none was)."""
    selector = selectors.DefaultSelector()
    sending = set()
    # Paced ones between their sends, by the time of the next.
    timed = []
    longest = None
    first = set()

    def in_handshake(peer, now):
        nonlocal longest
        if peer.answered_at is not None:
            longest = max(longest or 0.0, now - peer.answered_at)

    def start(source, renew=True, prepared=None):
        try:
            peer = Staged(port, source, stage, interval, renew, step, prepared)
        except OSError:
            return None
        selector.register(peer.sock, selectors.EVENT_READ, peer)
        if peer.pending():
            sending.add(peer)
        return peer

    # Those not renewed come as fast as they connect: their first messages
    # are made beforehand.
    prepared = [Staged.first_message(stage) for _ in range(count)] if once else [None] * count
    for i in range(count):
        first.add(start(sources.first(i), renew=not once, prepared=prepared[i]))
    del prepared
    first.discard(None)
    opened = len(first)
    with open(ready, "w"):
        pass
    triggered = 0
    next_arrival = time.monotonic()
    deadline = time.monotonic() + patience
    # A close is seen up to one turn of this loop late, a long one beside a
    # crowd on a busy machine: the longest says how late at most.
    slowest_turn = 0.0
    turn_began = time.monotonic()
    while not os.path.exists(release) and time.monotonic() < deadline:
        slowest_turn = max(slowest_turn, time.monotonic() - turn_began)
        turn_began = time.monotonic()
        if trigger and os.path.exists(trigger) and os.path.getsize(trigger) > triggered:
            triggered = os.path.getsize(trigger)
            opened += sum(start(sources.fresh(), renew=False) is not None for _ in range(burst))
        while arrivals and next_arrival <= time.monotonic():
            opened += start(sources.fresh(), renew=False) is not None
            next_arrival += 1 / arrivals
        for key, _ in selector.select(timeout=0.02):
            peer = key.data
            if peer.readable():
                if peer.pending() or (peer.stage in TRICKLING and peer.agreed and not peer.timed):
                    sending.add(peer)
                continue
            in_handshake(peer, time.monotonic())
            peer.closed = True
            selector.unregister(peer.sock)
            sending.discard(peer)
            peer.sock.close()
            if first_closed and peer in first:
                first.discard(peer)
                if not first:
                    with open(first_closed, "w"):
                        pass
            if peer.renew:
                opened += start(sources.again(peer.source)) is not None
        while timed and timed[0][0] <= time.monotonic():
            _, _, peer = heapq.heappop(timed)
            peer.timed = False
            if not peer.closed:
                sending.add(peer)
        for peer in list(sending):
            peer.flush()
            if not peer.pending():
                sending.discard(peer)
                if peer.stage in TRICKLING and peer.agreed and not peer.closed and not peer.timed:
                    peer.timed = True
                    heapq.heappush(timed, (peer.next_send, id(peer), peer))
    now = time.monotonic()
    for key in list(selector.get_map().values()):
        in_handshake(key.data, now)
        key.fileobj.close()
    return opened, longest, slowest_turn


def closed_by_peer(sock):
    try:
        return sock.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True  # reset


def closed_after_reading(sock):
    """Reads whatever the receiver still sent; says whether it closed."""
    while True:
        try:
            if sock.recv(65536) == b"":
                return True
        except BlockingIOError:
            return False
        except OSError:
            return True


def wait_for_closes(socks, patience, dribble=None):
    """Waits until every socket was closed by the receiver; `dribble(sock)` runs
    for each open one every half second."""
    selector = selectors.DefaultSelector()
    for s in socks:
        selector.register(s, selectors.EVENT_READ)
    open_socks = set(socks)
    deadline = time.monotonic() + patience
    next_drip = time.monotonic()
    while open_socks and time.monotonic() < deadline:
        if dribble and time.monotonic() >= next_drip:
            for s in list(open_socks):
                try:
                    dribble(s)
                except OSError:
                    pass
            next_drip += 0.5
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            if s in open_socks and closed_by_peer(s):
                open_socks.discard(s)
                selector.unregister(s)
    closed = len(socks) - len(open_socks)
    for s in socks:
        s.close()
    return closed


def client_init_bytes():
    """A valid connection request and client init, framed."""
    sender = qs.Sender.__new__(qs.Sender)
    frames = []
    sender.send_frame = frames.append
    sender.name = b"Atrasado"
    sender.connection_request()
    frames.append(sender.client_init_message())
    return b"".join(struct.pack(">I", len(f)) + f for f in frames)


def connection_request_bytes():
    frame = nc.OfflineFrame(version=nc.OfflineFrame.V1)
    frame.v1.type = nc.V1Frame.CONNECTION_REQUEST
    name = b"Gotejador"
    frame.v1.connection_request.endpoint_info = (bytes([0x02]) + bytes(16) + bytes([len(name)]) +
                                                 name)
    body = frame.SerializeToString()
    return struct.pack(">I", len(body)) + body


class KeepAliveFlood(qs.Sender):
    """A sender whose receive buffer stays small and which, once the key
    agreement is done, seals keep-alives in bulk: a zero IV makes CBC of one
    block plain AES, so a whole batch is encrypted in one call."""

    def __init__(self, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", port))
        sock.settimeout(20)
        qs.Sender.__init__(self, port, sock=sock)

    def batch(self, count, frame_type=nc.V1Frame.KEEP_ALIVE):
        alive = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        alive.v1.type = frame_type  # short enough that each message is one block
        offline = alive.SerializeToString()
        # DeviceToDeviceMessage: field 1 the frame, field 2 the sequence number.
        head = b"\x0a" + bytes([len(offline)]) + offline + b"\x10"
        plains = []
        for _ in range(count):
            self.send_seq += 1
            plain = head + qs.encode_varint(self.send_seq)
            assert len(plain) < 16
            plains.append(plain + bytes([16 - len(plain)]) * (16 - len(plain)))
        ecb = Cipher(algorithms.AES(self.keys["client_enc"]), modes.ECB()).encryptor()
        bodies = ecb.update(b"".join(plains)) + ecb.finalize()
        hb = sm.HeaderAndBody(body=bytes(16))
        hb.header.signature_scheme = sm.HMAC_SHA256
        hb.header.encryption_scheme = sm.AES_256_CBC
        hb.header.iv = bytes(16)
        hb.header.public_metadata = gcm.GcmMetadata(type=gcm.DEVICE_TO_DEVICE_MESSAGE,
                                                    version=1).SerializeToString()
        prefix = hb.SerializeToString()[:-16]  # the body is the last field
        key = self.keys["client_sig"]
        out = []
        for i in range(count):
            signed = prefix + bodies[16 * i:16 * i + 16]
            sig = hmac.digest(key, signed, hashlib.sha256)
            message = (b"\x0a" + qs.encode_varint(len(signed)) + signed + b"\x12\x20" + sig)
            out.append(struct.pack(">I", len(message)) + message)
        return b"".join(out)


class Stranger(qs.Sender):
    """A sender from a given source address that stops after the key agreement."""

    def __init__(self, port, source):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
        sock.settimeout(20)
        qs.Sender.__init__(self, port, sock=sock)

    def key_agreement(self):
        self.connection_request()
        self.client_init = self.client_init_message()
        self.send_frame(self.client_init)
        self.server_init = self.read_frame()
        msg = ukey.Ukey2Message.FromString(self.server_init)
        server = ukey.Ukey2ServerInit.FromString(msg.message_data)
        pub = sm.GenericPublicKey.FromString(server.public_key)
        x = int.from_bytes(pub.ec_p256_public_key.x, "big")
        y = int.from_bytes(pub.ec_p256_public_key.y, "big")
        peer = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
        self.keys = qs.derive(self.key.exchange(ec.ECDH(), peer), self.client_init,
                              self.server_init)
        self.send_frame(self.finish_bytes)
        response = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        response.v1.type = nc.V1Frame.CONNECTION_RESPONSE
        response.v1.connection_response.response = nc.ConnectionResponseFrame.ACCEPT
        self.send_frame(response.SerializeToString())
        nc.OfflineFrame.FromString(self.read_frame())  # the receiver's plain response


def strangers(port, count, addresses):
    """Strangers that finished the key agreement; those the receiver closed on
    the way are left out."""
    done = []
    for i in range(count):
        try:
            s = Stranger(port, source_address(i, addresses))
            s.key_agreement()
            done.append(s)
        except (qs.Closed, OSError):
            pass
    return done


def fill_payloads(group, payloads, announced, fill, chunk_size):
    """Round by round, one chunk more in each payload of each stranger, until
    FILL bytes or the receiver closes it."""
    BYTES = nc.PayloadTransferFrame.PayloadHeader.BYTES
    chunk = b"\x55" * chunk_size
    live = list(group)
    offset = 0
    while live and offset < fill:
        part = chunk[:min(len(chunk), fill - offset)]
        for s in list(live):
            try:
                for pid in range(1, payloads + 1):
                    s.send_offline(s.payload_frame(pid, BYTES, announced or None, offset, part, 0))
            except OSError:
                live.remove(s)
        offset += len(part)


def hold_group(group, ready, release, patience):
    """Holds the connections until RELEASE appears; returns how many the
    receiver closed meanwhile."""
    for s in group:
        s.sock.setblocking(False)
    with open(ready, "w"):
        pass
    deadline = time.monotonic() + patience
    while not os.path.exists(release) and time.monotonic() < deadline:
        time.sleep(0.02)
    closed = sum(1 for s in group if closed_after_reading(s.sock))
    for s in group:
        s.sock.close()
    return closed


def keepalive_flood(port, budget):
    s = KeepAliveFlood(port)
    s.handshake()
    sent = 0
    dropped = False
    while sent < budget:
        chunk = s.batch(4096)
        try:
            s.sock.sendall(chunk)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            dropped = True
            break
        sent += len(chunk)
    return {"sent": sent, "dropped": dropped}


def frames_connection(port, plain, secure, patience):
    """One connection of the `frames` mode; says how it went."""
    s = Stranger(port, "127.0.0.1")
    s.connection_request()
    s.client_init = s.client_init_message()
    s.send_frame(s.client_init)
    s.server_init = s.read_frame()
    msg = ukey.Ukey2Message.FromString(s.server_init)
    server = ukey.Ukey2ServerInit.FromString(msg.message_data)
    pub = sm.GenericPublicKey.FromString(server.public_key)
    x = int.from_bytes(pub.ec_p256_public_key.x, "big")
    y = int.from_bytes(pub.ec_p256_public_key.y, "big")
    peer = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
    s.keys = qs.derive(s.key.exchange(ec.ECDH(), peer), s.client_init, s.server_init)
    s.send_frame(s.finish_bytes)
    alive = nc.OfflineFrame(version=nc.OfflineFrame.V1)
    alive.v1.type = nc.V1Frame.KEEP_ALIVE
    alive.v1.keep_alive.ack = False
    body = alive.SerializeToString()
    s.sock.sendall((struct.pack(">I", len(body)) + body) * plain)
    response = nc.OfflineFrame(version=nc.OfflineFrame.V1)
    response.v1.type = nc.V1Frame.CONNECTION_RESPONSE
    response.v1.connection_response.response = nc.ConnectionResponseFrame.ACCEPT
    s.send_frame(response.SerializeToString())
    s.send_seq = 0
    s.sock.sendall(KeepAliveFlood.batch(s, secure, nc.V1Frame.BANDWIDTH_UPGRADE_NEGOTIATION))
    s.sock.shutdown(socket.SHUT_WR)
    s.sock.settimeout(patience)
    closed = False
    try:
        while s.sock.recv(65536):
            pass
        closed = True
    except OSError:
        pass
    s.sock.close()
    return {"closed_by_receiver": closed}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", required=True)
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--addresses", type=int, default=0)
    parser.add_argument("--patience", type=float, default=10)
    parser.add_argument("--ready")
    parser.add_argument("--release")
    parser.add_argument("--budget", type=int, default=64 << 20)
    parser.add_argument("--payloads", type=int, default=16)
    parser.add_argument("--announced", type=int, default=5 << 20)
    parser.add_argument("--fill", type=int, default=5000000)
    parser.add_argument("--chunk", type=int, default=256 << 10)
    parser.add_argument("--delay", type=float, default=2.9)
    parser.add_argument("--length", type=int, default=300000)
    parser.add_argument("--interval", type=float)
    parser.add_argument("--one-time", action="store_true")
    parser.add_argument("--burst", type=int, default=0)
    parser.add_argument("--trigger")
    parser.add_argument("--once", action="store_true")
    parser.add_argument("--arrivals", type=float, default=0)
    parser.add_argument("--step", type=float)
    parser.add_argument("--first-closed")
    parser.add_argument("--rate", type=float, default=0)
    parser.add_argument("--burst-bytes", type=int, default=262144)
    parser.add_argument("--frame-bytes", type=int, default=0)
    parser.add_argument("--introduction", action="store_true")
    parser.add_argument("--plain", type=int, default=1000)
    parser.add_argument("--secure", type=int, default=1000)
    args = parser.parse_args()
    sources = Sources(args.addresses, args.one_time)
    raise_descriptor_limit()

    if args.mode in ("silent", "dribble"):
        socks = open_connections(args.port, args.count, args.addresses)
        dribble = None
        if args.mode == "dribble":
            request = connection_request_bytes()
            offsets = {s: 0 for s in socks}

            def dribble(s):
                offset = offsets[s] % len(request)
                s.send(request[offset:offset + 1])
                offsets[s] += 1

        closed = wait_for_closes(socks, args.patience, dribble)
        report = {"opened": len(socks), "closed": closed}
    elif args.mode == "hold":
        socks = open_connections(args.port, args.count, args.addresses)
        with open(args.ready, "w"):
            pass
        deadline = time.monotonic() + args.patience
        while not os.path.exists(args.release) and time.monotonic() < deadline:
            time.sleep(0.02)
        for s in socks:
            s.close()
        report = {"opened": len(socks)}
    elif args.mode == "renew":
        opened = renew_until_released(args.port, args.count, sources, args.ready,
                                      args.release, args.patience)
        report = {"opened": opened}
    elif args.mode == "late-init":
        opened = renew_until_released(args.port, args.count, sources, args.ready,
                                      args.release, args.patience, later=client_init_bytes,
                                      delay=args.delay)
        report = {"opened": opened}
    elif args.mode == "announce":
        opened = renew_until_released(args.port, args.count, sources, args.ready,
                                      args.release, args.patience,
                                      at_once=struct.pack(">I", args.length))
        report = {"opened": opened}
    elif args.mode in ("one-byte", "large", "init", "agreed-renew", "intro", "offer", "trickle",
                       "trickle-steps", "holder", "stepping", "paced", "burst",
                       "burst-trickle", "window"):
        global PACED_RATE, BURST_BYTES, PACED_FRAME, AT_INTRODUCTION
        if args.rate:
            PACED_RATE = args.rate
        BURST_BYTES = args.burst_bytes
        if args.frame_bytes:
            PACED_FRAME = args.frame_bytes
        AT_INTRODUCTION = args.introduction
        interval = args.interval
        if interval is None:
            interval = {"trickle": 0.85, "trickle-steps": 0.02}.get(args.mode, 0)
        step = args.step if args.step is not None else 0.9 if args.mode == "stepping" else 0
        opened, longest, slowest_turn = renew_staged(
            args.port, args.count, sources, args.ready, args.release, args.patience, args.mode,
            interval, args.burst, args.trigger, args.once, args.arrivals, step, args.first_closed)
        report = {"opened": opened}
        if longest is not None:
            report["longest_handshake"] = round(longest, 2)
            report["slowest_turn"] = round(slowest_turn, 2)
    elif args.mode in ("agreed", "payloads"):
        group = strangers(args.port, args.count, args.addresses)
        if args.mode == "payloads":
            fill_payloads(group, args.payloads, args.announced, args.fill, args.chunk)
        closed = hold_group(group, args.ready, args.release, args.patience)
        report = {"agreed": len(group), "closed": closed}
    elif args.mode == "frames":
        for i in range(args.count):
            if not sys.stdin.readline():
                break
            try:
                report = frames_connection(args.port, args.plain, args.secure, args.patience)
            except (qs.Closed, OSError) as e:
                report = {"error": str(e)}
            report["connection"] = i
            print(json.dumps(report), flush=True)
        return
    elif args.mode == "keepalive":
        report = keepalive_flood(args.port, args.budget)
    else:
        raise SystemExit("unknown mode " + args.mode)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
