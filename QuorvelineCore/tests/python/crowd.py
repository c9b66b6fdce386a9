"""Crowds for the control server's admission tests, run beside a test phone
from control_peer.py: strangers of several kinds at a given rate, a phone's
own crowd of links, and a relay that delays every byte as a slow network does.
"""
import base64
import collections
import errno
import heapq
import json
import resource
import select
import selectors
import socket
import ssl
import struct
import threading
import time
import uuid

import peer_tls

# Many links at once: as many descriptors as the system lets us have.
_soft, _hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (_hard, _hard))


def _hello_frame(state, role="control"):
    import json
    import uuid
    payload = {"versions": [1], "role": role, "deviceId": state["device_id"],
               "displayName": "Multidão", "platform": "android", "appVersion": "9.9",
               "capabilities": []}
    data = json.dumps({"id": str(uuid.uuid4()), "payload": payload,
                       "ts": int(time.time() * 1000), "type": "session.hello", "v": 1},
                      separators=(",", ":")).encode()
    return struct.pack(">IB", len(data), 1) + data


def _client_hello(context):
    """The first flight of a TLS handshake with `context`, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def one_time_address(n):
    """A source address of 127/8 used once, spread over many /16s, never
    127.0.x.x (the phone's)."""
    return "127.%d.%d.%d" % (1 + (n >> 16) % 254, (n >> 8) & 255, 1 + n % 254)


def _open(kind, port, source, context, hello, client_hello=None):
    raw = socket.create_connection(("127.0.0.1", port), timeout=3,
                                   source_address=(source, 0) if source else None)
    if kind == "silent_tcp":
        return raw
    if kind == "stalled_hello":
        # The whole ClientHello, then nothing: the server's answer is never read.
        raw.sendall(client_hello)
        return raw
    if kind == "trickle_hello":
        return raw  # its bytes go out one at a time from the trickler
    try:
        link = context.wrap_socket(raw)
        if kind == "bad_frame":
            link.sendall(struct.pack(">IB", 4, 0x7E) + b"nada")
        elif kind == "oversized":
            link.sendall(struct.pack(">IB", 1 << 20, 1) + b"{" * 4096)
        elif kind == "hello":
            link.sendall(hello)
        return link
    except Exception:
        raw.close()
        raise


class Crowd:
    """Opens links of one kind ("flood": a third silent TLS, the rest silent
    TCP, from `addresses` source addresses) at `rate` a second for `seconds`
    or until `count` were tried, holding each for `hold` seconds at most,
    after `delay` seconds. With "one_time" each link comes from an address of
    its own (one_time_address). With "concurrent": N, N links at once
    instead, each opened again `renew` seconds after it ended (the server
    closed it, or `hold` passed). Kinds beyond those of _open: "pinger" (TLS,
    then a ping every 50 ms and never a hello); "hello_pinger" (TLS and its
    hello, unpaired, then a stream of ping frames of 1,000 bytes each sent
    300 bytes every 50 ms, 6,000 B/s, never asking to pair). A pinging link
    whose write fails counts as "ended_by_server"."""

    def __init__(self, state, cmd):
        self.kind = cmd["kind"]
        self.port = cmd["port"]
        self.rate = cmd.get("rate", 200)
        self.seconds = cmd.get("seconds", 5)
        self.count = cmd.get("count")
        self.hold = cmd.get("hold", 1.5)
        self.addresses = cmd.get("addresses", 1)
        self.one_time = cmd.get("one_time", False)
        self.concurrent = cmd.get("concurrent")
        self.renew = cmd.get("renew", 1.0)
        self.delay = cmd.get("delay", 0)
        self.threads = self.concurrent or cmd.get("threads", 4)
        self.context = peer_tls.client_context(state)
        self.hello = _hello_frame(state)
        self.client_hello = _client_hello(self.context)
        self.stats = collections.Counter()
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.held = []
        self.trickling = []  # [socket, next byte] of "trickle_hello" links
        self.pinging = []  # TLS links of "pinger" and "hello_pinger"
        self.ping_sent = {}  # bytes of the ping stream each hello_pinger sent
        self.started = time.monotonic() + self.delay
        self.serial = 0
        self.open_now = 0  # links open at once, and the most so far
        self.peak_open = 0
        target = self.run_concurrent if self.concurrent else self.run
        self.workers = [threading.Thread(target=target, args=(i,)) for i in range(self.threads)]
        if self.kind in ("trickle_hello", "pinger", "hello_pinger"):
            self.workers.append(threading.Thread(target=self.keep_sending))
        for worker in self.workers:
            worker.start()

    def source(self, n):
        if self.one_time:
            with self.lock:
                self.serial += 1
                return one_time_address(self.serial)
        return "127.0.0.%d" % (2 + n % self.addresses) if self.addresses > 1 else None

    def open(self, n):
        kind = self.kind
        if kind == "flood":
            kind = "silent_tls" if n % 3 == 0 else "silent_tcp"
        opened_as = {"pinger": "silent_tls", "hello_pinger": "hello"}.get(kind, kind)
        link = _open(opened_as, self.port, self.source(n), self.context, self.hello,
                     self.client_hello)
        with self.lock:
            self.open_now += 1
            self.peak_open = max(self.peak_open, self.open_now)
            if kind == "trickle_hello":
                self.trickling.append([link, 0])
            elif kind in ("pinger", "hello_pinger"):
                self.pinging.append(link)
                self.ping_sent[id(link)] = 0
        return link

    def keep_sending(self):
        """A byte of each trickling link's ClientHello every 0.85 s; a ping on
        each pinger every 50 ms."""
        ping = struct.pack(">IB", 0, 3)
        # hello_pinger: ping frames with 1,000-byte payloads, each cut across
        # sends, so that the server always holds part of one.
        stream = (struct.pack(">IB", 1000, 3) + bytes(1000)) * 3
        frame_bytes = 1005
        next_byte = time.monotonic()
        while not self.stop.is_set() and time.monotonic() < self.started + self.seconds + self.hold:
            with self.lock:
                pinging = list(self.pinging)
                trickling = list(self.trickling) if time.monotonic() >= next_byte else []
            for link in pinging:
                try:
                    if self.kind == "hello_pinger":
                        at = self.ping_sent[id(link)] % frame_bytes
                        link.sendall(stream[at:at + 300])
                        self.ping_sent[id(link)] += 300
                    else:
                        link.sendall(ping)
                except (OSError, ssl.SSLError, ValueError, KeyError):
                    with self.lock:
                        if link in self.pinging:
                            self.pinging.remove(link)
                            self.stats["ended_by_server"] += 1
            for entry in trickling:
                link, sent = entry
                try:
                    if sent < len(self.client_hello):
                        link.send(self.client_hello[sent:sent + 1], socket.MSG_DONTWAIT)
                        entry[1] += 1
                except (OSError, ValueError):
                    with self.lock:
                        if entry in self.trickling:
                            self.trickling.remove(entry)
            if trickling:
                next_byte += 0.85
            time.sleep(0.05)

    def forget(self, link):
        with self.lock:
            self.open_now -= 1
            self.pinging = [other for other in self.pinging if other is not link]
            self.trickling = [entry for entry in self.trickling if entry[0] is not link]
        link.close()

    def run(self, index):
        held = collections.deque()
        n = index
        while not self.stop.is_set():
            elapsed = time.monotonic() - self.started
            if elapsed > self.seconds or (self.count is not None and n >= self.count):
                break
            wait = self.started + n / self.rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                link = self.open(n)
                held.append((time.monotonic(), link))
                self.count_up("opened")
            except (OSError, ssl.SSLError):
                self.count_up("failed")
            n += self.threads
            while held and time.monotonic() - held[0][0] > self.hold:
                self.forget(held.popleft()[1])
        with self.lock:
            self.held.extend(link for _, link in held)

    def still_open(self, link):
        """Waits a moment for the link's end. A raw link's answers are read
        away; a TLS link is written by the pinger thread alone, which drops
        it from `pinging` once a write fails."""
        if isinstance(link, ssl.SSLSocket):
            time.sleep(0.2)
            with self.lock:
                return self.kind != "pinger" or link in self.pinging
        try:
            ready, _, _ = select.select([link], [], [], 0.2)
            return not ready or bool(link.recv(65536, socket.MSG_DONTWAIT))
        except BlockingIOError:
            return True
        except (OSError, ValueError):
            return False

    def run_concurrent(self, index):
        """One of N links at once: opened, held until the server ends it or
        `hold` passes, opened again `renew` seconds later."""
        if self.delay:
            time.sleep(self.delay)
        while not self.stop.is_set() and time.monotonic() - self.started < self.seconds:
            try:
                link = self.open(index)
                self.count_up("opened")
            except (OSError, ssl.SSLError):
                self.count_up("failed")
                self.stop.wait(self.renew)
                continue
            ends = time.monotonic() + self.hold
            while not self.stop.is_set() and time.monotonic() < ends and self.still_open(link):
                pass
            self.forget(link)
            self.count_up("ended")
            self.stop.wait(self.renew)

    def count_up(self, key):
        with self.lock:
            self.stats[key] += 1

    def finish(self, stop):
        if stop:
            self.stop.set()
        for worker in self.workers:
            worker.join()
        seconds = time.monotonic() - self.started
        for link in self.held:
            self.forget(link)
        return {"opened": self.stats["opened"], "failed": self.stats["failed"],
                "ended_by_server": self.stats["ended_by_server"],
                "peak_open": self.peak_open, "seconds": round(seconds, 2),
                "rate": round((self.stats["opened"] + self.stats["failed"]) / seconds)}

    def status(self):
        with self.lock:
            return {"open": self.open_now, "opened": self.stats["opened"],
                    "failed": self.stats["failed"], "ended": self.stats["ended_by_server"]}


class Swarm:
    """Thousands of links driven by one thread over a selector, each from an
    address used once (or, with "addresses": A, from 127.0.0.2 onwards, A of
    them in turn): "stalled_hello" sends its whole ClientHello and then
    nothing, "silent_tcp" sends nothing; the server's answers are read away.
    `links` are opened as fast as they connect; with "renew" each link the
    server ends is opened again at once, for `seconds` at most."""

    burst = 256  # connects begun per turn of the loop

    def __init__(self, state, cmd):
        self.port = cmd["port"]
        self.renew = cmd.get("renew", False)
        self.addresses = cmd.get("addresses")
        self.seconds = cmd.get("seconds", 30)
        kind = cmd["kind"]
        self.payload = _client_hello(peer_tls.client_context(state)) \
            if kind == "stalled_hello" else b""
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self.stats = collections.Counter()
        self.to_open = cmd["links"]
        self.open_now = 0
        self.peak_open = 0
        self.serial = 0
        self.stop = threading.Event()
        self.started = time.monotonic()
        self.worker = threading.Thread(target=self.run)
        self.worker.start()

    def source(self):
        self.serial += 1
        if self.addresses:
            return "127.0.0.%d" % (2 + self.serial % self.addresses)
        return one_time_address(self.serial)

    def connect(self):
        link = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        link.setblocking(False)
        try:
            link.setsockopt(socket.IPPROTO_IP, socket.IP_BIND_ADDRESS_NO_PORT, 1)
            link.bind((self.source(), 0))
            result = link.connect_ex(("127.0.0.1", self.port))
        except OSError:
            result = -1
        if result not in (0, errno.EINPROGRESS):
            link.close()
            return False
        self.selector.register(link, selectors.EVENT_WRITE, "connecting")
        with self.lock:
            self.open_now += 1
            self.peak_open = max(self.peak_open, self.open_now)
        return True

    def end(self, link, how):
        self.selector.unregister(link)
        link.close()
        with self.lock:
            self.open_now -= 1
            self.stats[how] += 1
            if self.renew:
                self.to_open += 1

    def ready(self, link, phase):
        if phase == "connecting":
            if link.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                self.end(link, "failed")
                return
            try:
                if self.payload:
                    link.send(self.payload)
            except OSError:
                self.end(link, "failed")
                return
            self.selector.modify(link, selectors.EVENT_READ, "open")
            with self.lock:
                self.stats["opened"] += 1
            return
        try:
            data = link.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.end(link, "ended")

    def run(self):
        pause_until = 0
        while not self.stop.is_set() and time.monotonic() - self.started < self.seconds:
            now = time.monotonic()
            with self.lock:
                opening = min(self.to_open, self.burst) if now >= pause_until else 0
                self.to_open -= opening
            for made in range(opening):
                if not self.connect():
                    # Out of ports or descriptors for a moment: a little later.
                    with self.lock:
                        self.to_open += opening - made
                        self.stats["refused"] += 1
                    pause_until = now + 0.05
                    break
            with self.lock:
                more = self.to_open > 0 and time.monotonic() >= pause_until
            for key, _ in self.selector.select(0 if more else 0.05):
                self.ready(key.fileobj, key.data)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()
        with self.lock:
            self.open_now = 0

    def status(self):
        with self.lock:
            return {"open": self.open_now, "opened": self.stats["opened"],
                    "failed": self.stats["failed"]}

    def finish(self, stop):
        if stop:
            self.stop.set()
        self.worker.join()
        seconds = time.monotonic() - self.started
        return {"opened": self.stats["opened"], "failed": self.stats["failed"],
                "ended_by_server": self.stats["ended"], "peak_open": self.peak_open,
                "seconds": round(seconds, 2)}


def _b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def _frame(message_type, payload):
    import uuid
    data = json.dumps({"id": str(uuid.uuid4()), "payload": payload,
                       "ts": int(time.time() * 1000), "type": message_type, "v": 1},
                      separators=(",", ":")).encode()
    return struct.pack(">IB", len(data), 1) + data


class Steppers:
    """`rate` new strangers a second from addresses used once, for `seconds`,
    each sending each whole message of its handshake `step` seconds after the
    last: its ClientHello `step` after it connected, its last TLS flight
    `step` after the server's flight arrived whole, its hello, then a pairing
    request (a proof that cannot hold: no invitation is open). Its TLS runs in
    memory (ssl.MemoryBIO), so that each flight leaves when it is due; one
    thread drives them all. A stranger closes once the server ends it, or
    `linger` seconds after its last message."""

    def __init__(self, state, cmd):
        self.port = cmd["port"]
        self.rate = cmd["rate"]
        self.step = cmd.get("step", 0.9)
        self.seconds = cmd.get("seconds", 20)
        self.linger = cmd.get("linger", 2)
        self.context = peer_tls.client_context(state)
        self.hello = _hello_frame(state)
        self.pair_payload = {
            "deviceId": state["device_id"], "displayName": "Multidão", "platform": "android",
            "appVersion": "9.9", "capabilities": [],
            "fingerprint": _b64url(state["fingerprint"]), "proof": _b64url(bytes(32))}
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self.stats = collections.Counter()
        self.open_now = 0
        self.peak_open = 0
        self.serial = 0
        self.due = []  # (when, serial, stranger)
        self.stop = threading.Event()
        self.started = time.monotonic()
        self.worker = threading.Thread(target=self.run)
        self.worker.start()

    class Stranger:
        def __init__(self, link, tls, incoming, outgoing):
            self.link, self.tls, self.incoming, self.outgoing = link, tls, incoming, outgoing
            self.phase = "connecting"
            self.ended = False
            self.received = b""
            self.flight = b""
            self.life = 0  # each timer carries the life it was set in

    def schedule(self, stranger, delay):
        stranger.life += 1
        heapq.heappush(self.due, (time.monotonic() + delay, stranger.life, id(stranger), stranger))

    def connect(self):
        self.serial += 1
        link = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        link.setblocking(False)
        try:
            link.setsockopt(socket.IPPROTO_IP, socket.IP_BIND_ADDRESS_NO_PORT, 1)
            link.bind((one_time_address(self.serial), 0))
            result = link.connect_ex(("127.0.0.1", self.port))
        except OSError:
            result = -1
        if result not in (0, errno.EINPROGRESS):
            link.close()
            with self.lock:
                self.stats["failed"] += 1
            return
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        stranger = self.Stranger(link, self.context.wrap_bio(incoming, outgoing), incoming,
                                 outgoing)
        self.selector.register(link, selectors.EVENT_WRITE, stranger)
        with self.lock:
            self.open_now += 1
            self.peak_open = max(self.peak_open, self.open_now)

    def end(self, stranger, how):
        if stranger.ended:
            return
        stranger.ended = True
        self.selector.unregister(stranger.link)
        stranger.link.close()
        with self.lock:
            self.open_now -= 1
            self.stats[how] += 1

    def send(self, stranger, data):
        try:
            stranger.link.sendall(data)  # a few KB at most, into an empty buffer
        except OSError:
            self.end(stranger, "broken")

    def take_messages(self, stranger):
        """Counts the server's messages by type from the bytes TLS gave."""
        while True:
            try:
                data = stranger.tls.read(65536)
            except ssl.SSLWantReadError:
                break
            except (ssl.SSLError, OSError):
                data = b""
            if not data:  # the server's close_notify, or its end
                self.end(stranger, "ended_by_server")
                return
            stranger.received += data
        buffer = stranger.received
        while len(buffer) >= 5:
            length, frame_type = struct.unpack(">IB", buffer[:5])
            if len(buffer) < 5 + length:
                break
            if frame_type == 1:
                try:
                    kind = json.loads(buffer[5:5 + length])["type"]
                except (ValueError, KeyError):
                    kind = "?"
                with self.lock:
                    self.stats[kind] += 1
            buffer = buffer[5 + length:]
        stranger.received = buffer

    @staticmethod
    def received(stranger):
        """What the server sent: None when nothing waits, b"" once the link ended."""
        try:
            return stranger.link.recv(65536)
        except BlockingIOError:
            return None
        except OSError:
            return b""

    def readable(self, stranger):
        data = self.received(stranger)
        if data is None:
            return
        if not data:
            self.end(stranger, "ended_by_server" if stranger.phase != "done" else "ended")
            return
        stranger.incoming.write(data)
        if stranger.phase == "server_flight":
            try:
                stranger.tls.do_handshake()
            except ssl.SSLWantReadError:
                return
            except (ssl.SSLError, OSError):
                self.end(stranger, "tls_failed")
                return
            # The server's flight is whole: ours leaves a step later.
            stranger.flight = stranger.outgoing.read()
            stranger.phase = "flight_due"
            self.schedule(stranger, self.step)
            with self.lock:
                self.stats["handshakes"] += 1
        else:
            self.take_messages(stranger)

    def writable(self, stranger):
        if stranger.link.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            self.end(stranger, "failed")
            return
        self.selector.modify(stranger.link, selectors.EVENT_READ, stranger)
        stranger.phase = "client_hello_due"
        self.schedule(stranger, self.step)
        with self.lock:
            self.stats["opened"] += 1

    def due_now(self, stranger):
        if stranger.phase == "client_hello_due":
            try:
                stranger.tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            stranger.phase = "server_flight"
            self.send(stranger, stranger.outgoing.read())
        elif stranger.phase == "flight_due":
            stranger.phase = "hello_due"
            self.send(stranger, stranger.flight)
            self.schedule(stranger, self.step)
        elif stranger.phase == "hello_due":
            stranger.phase = "pairing_due"
            stranger.tls.write(self.hello)
            self.send(stranger, stranger.outgoing.read())
            self.schedule(stranger, self.step)
        elif stranger.phase == "pairing_due":
            stranger.phase = "done"
            stranger.tls.write(_frame("pair.request", self.pair_payload))
            self.send(stranger, stranger.outgoing.read())
            self.schedule(stranger, self.linger)
        elif stranger.phase == "done":
            self.end(stranger, "closed_by_us")

    def run(self):
        made = 0
        # Every stranger ends by its own timers or the server's deadlines;
        # this is only the outer bound.
        guard = self.started + self.seconds + 4 * self.step + self.linger + 30
        while not self.stop.is_set() and time.monotonic() < guard:
            now = time.monotonic()
            arrivals = min(int((now - self.started) * self.rate), int(self.seconds * self.rate))
            while made < arrivals:
                made += 1
                self.connect()
            while self.due and self.due[0][0] <= now:
                _, life, _, stranger = heapq.heappop(self.due)
                if not stranger.ended and life == stranger.life:
                    self.due_now(stranger)
            if made >= int(self.seconds * self.rate) and not self.selector.get_map():
                break
            wait = 1 / self.rate
            if self.due:
                wait = min(wait, max(0, self.due[0][0] - now))
            for key, events in self.selector.select(wait):
                stranger = key.data
                if stranger.ended:
                    continue
                if events & selectors.EVENT_WRITE:
                    self.writable(stranger)
                else:
                    self.readable(stranger)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()
        with self.lock:
            self.open_now = 0

    def status(self):
        with self.lock:
            return {"open": self.open_now, "opened": self.stats["opened"],
                    "failed": self.stats["failed"]}

    def finish(self, stop):
        if stop:
            self.stop.set()
        self.worker.join()
        figures = dict(self.stats)
        figures.update(peak_open=self.peak_open,
                       seconds=round(time.monotonic() - self.started, 2))
        return figures


class Pacers(Steppers):
    """`rate` new strangers a second from addresses used once, for `seconds`,
    each sending its ClientHello at once, then, once the server's flight is
    whole, its last TLS flight with a certificate of `cert_bytes` and a
    first frame of `frame_bytes` behind it, all at `pace` bytes a second and
    one byte short: the handshake never ends. A stranger closes once the
    server ends it, or `linger` seconds after its last byte."""

    tick = 0.1  # seconds between two slices of a stranger's bytes

    def __init__(self, state, cmd):
        self.pace = cmd.get("pace", 2560)
        self.frame_bytes = cmd.get("frame_bytes", 16384)
        state = dict(state)
        state["cert"], state["key"] = _large_identity(state["dir"], cmd.get("cert_bytes", 14000))
        cmd = dict(cmd, step=0)
        super().__init__(state, cmd)

    def readable(self, stranger):
        if stranger.phase != "server_flight":
            return super().readable(stranger)
        data = self.received(stranger)
        if data is None:
            return
        if not data:
            self.end(stranger, "ended_by_server")
            return
        stranger.incoming.write(data)
        try:
            stranger.tls.do_handshake()
        except ssl.SSLWantReadError:
            return
        except (ssl.SSLError, OSError):
            self.end(stranger, "tls_failed")
            return
        flight = stranger.outgoing.read()
        frame = bytearray(self.hello)
        frame += b" " * max(0, self.frame_bytes - len(frame))
        struct.pack_into(">I", frame, 0, len(frame) - 5)
        stranger.tls.write(bytes(frame))
        stranger.flight = (flight + stranger.outgoing.read())[:-1]
        stranger.phase = "pacing"
        self.schedule(stranger, 0)
        with self.lock:
            self.stats["handshakes"] += 1

    def due_now(self, stranger):
        if stranger.phase != "pacing":
            if stranger.phase == "done":
                self.end(stranger, "closed_by_us")
            else:
                super().due_now(stranger)
            return
        piece = stranger.flight[:max(1, int(self.pace * self.tick))]
        stranger.flight = stranger.flight[len(piece):]
        self.send(stranger, piece)
        if stranger.flight:
            self.schedule(stranger, self.tick)
        else:
            stranger.phase = "done"
            self.schedule(stranger, self.linger)


def _identities(directory, count):
    """`count` keys and self-signed certificates, each as PEM files in
    `directory`: [(cert_path, key_path, fingerprint, device_id)]."""
    import datetime
    import hashlib
    import os
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    now = datetime.datetime.now(datetime.timezone.utc)
    made = []
    for index in range(count):
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "estranho %d" % index)])
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=365))
                .sign(key, hashes.SHA256()))
        cert_path = os.path.join(directory, "estranho-%d.pem" % index)
        key_path = os.path.join(directory, "estranho-%d.key" % index)
        with open(cert_path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        fingerprint = hashlib.sha256(cert.public_bytes(serialization.Encoding.DER)).digest()
        made.append((cert_path, key_path, fingerprint,
                     base64.b32encode(fingerprint[:16]).decode().rstrip("=")))
    return made


class Requesters(Steppers):
    """`links` strangers at once that know the invitation's token (the
    invitation this peer scanned), from `addresses` addresses 127.0.0.2
    onwards in turn: each sends its ClientHello, then at once its last TLS
    flight, its hello and a pairing request with the right proof, answers
    every ping with a pong and keeps its link until the server ends it,
    opening another `renew` seconds later, for `seconds`. With
    "certificates": 1 they all share this peer's certificate; with N, link i
    has certificate i % N of its own. Answers count the server's messages
    by type, and the refusals by reason."""

    def __init__(self, state, cmd):
        import hashlib
        import hmac
        invitation = state["invitation"]
        certificates = cmd.get("certificates", 1)
        if certificates == 1:
            who = [(state["cert"], state["key"], state["fingerprint"], state["device_id"])]
        else:
            who = _identities(state["dir"], certificates)
        self.people = []
        for cert_path, key_path, fingerprint, device_id in who:
            context = peer_tls.client_context(dict(state, cert=cert_path, key=key_path))
            proof = hmac.new(invitation["token"], b"quorveline-pair-v1"
                             + invitation["fingerprint"] + fingerprint, hashlib.sha256).digest()
            hello = _hello_frame(dict(state, device_id=device_id))
            request = {"deviceId": device_id, "displayName": "Estranho", "platform": "android",
                       "appVersion": "9.9", "capabilities": [],
                       "fingerprint": _b64url(fingerprint), "proof": _b64url(proof)}
            self.people.append((context, hello, request))
        self.links = cmd["links"]
        self.addresses = cmd.get("addresses", 1)
        self.renew = cmd.get("renew", 1.0)
        self.to_open = self.links
        self.opening = 0
        super().__init__(state, dict(cmd, rate=cmd.get("rate", 1000), step=0))

    def connect(self):
        # Steppers.connect, from this crowd's addresses, each stranger with
        # the certificate of its turn.
        self.serial += 1
        context, hello, request = self.people[self.serial % len(self.people)]
        link = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        link.setblocking(False)
        try:
            link.setsockopt(socket.IPPROTO_IP, socket.IP_BIND_ADDRESS_NO_PORT, 1)
            n = self.serial % self.addresses
            link.bind(("127.0.0.%d" % (2 + n) if self.addresses <= 250
                       else one_time_address(1 + n), 0))
            result = link.connect_ex(("127.0.0.1", self.port))
        except OSError:
            result = -1
        if result not in (0, errno.EINPROGRESS):
            link.close()
            with self.lock:
                self.stats["failed"] += 1
            return False
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        stranger = self.Stranger(link, context.wrap_bio(incoming, outgoing), incoming, outgoing)
        stranger.hello, stranger.request = hello, request
        self.selector.register(link, selectors.EVENT_WRITE, stranger)
        with self.lock:
            self.open_now += 1
            self.peak_open = max(self.peak_open, self.open_now)
        return True

    def end(self, stranger, how):
        if not stranger.ended:
            heapq.heappush(self.reopen, time.monotonic() + self.renew)
        super().end(stranger, how)

    def readable(self, stranger):
        if stranger.phase != "server_flight":
            data = self.received(stranger)
            if data is None:
                return
            if not data:
                self.end(stranger, "ended_by_server")
                return
            stranger.incoming.write(data)
            self.take_messages(stranger)
            return
        data = self.received(stranger)
        if data is None:
            return
        if not data:
            self.end(stranger, "ended_by_server")
            return
        stranger.incoming.write(data)
        try:
            stranger.tls.do_handshake()
        except ssl.SSLWantReadError:
            return
        except (ssl.SSLError, OSError):
            self.end(stranger, "tls_failed")
            return
        flight = stranger.outgoing.read()
        stranger.tls.write(stranger.hello)
        stranger.tls.write(_frame("pair.request", stranger.request))
        stranger.phase = "asked"
        self.send(stranger, flight + stranger.outgoing.read())
        with self.lock:
            self.stats["handshakes"] += 1

    def take_messages(self, stranger):
        # The server's last messages come with its close: counted first.
        closed = False
        while True:
            try:
                data = stranger.tls.read(65536)
            except ssl.SSLWantReadError:
                break
            except (ssl.SSLError, OSError):
                data = b""
            if not data:
                closed = True
                break
            stranger.received += data
        buffer = stranger.received
        while len(buffer) >= 5:
            length, frame_type = struct.unpack(">IB", buffer[:5])
            if len(buffer) < 5 + length:
                break
            if frame_type == 3 and not closed:  # a ping: its pong at once
                stranger.tls.write(struct.pack(">IB", 0, 4))
                self.send(stranger, stranger.outgoing.read())
                with self.lock:
                    self.stats["pongs"] += 1
            elif frame_type == 1:
                try:
                    message = json.loads(buffer[5:5 + length])
                    kind = message["type"]
                    if kind == "pair.result":
                        kind += ":" + str(message["payload"].get("reason", "ok"))
                except (ValueError, KeyError, AttributeError):
                    kind = "?"
                with self.lock:
                    self.stats[kind] += 1
            buffer = buffer[5 + length:]
        stranger.received = buffer
        if closed:
            self.end(stranger, "ended_by_server")

    def run(self):
        self.reopen = getattr(self, "reopen", [])
        while not self.stop.is_set() and time.monotonic() - self.started < self.seconds:
            now = time.monotonic()
            while self.reopen and self.reopen[0] <= now:
                heapq.heappop(self.reopen)
                self.to_open += 1
            for _ in range(min(self.to_open, 64)):
                if not self.connect():
                    break
                self.to_open -= 1
            while self.due and self.due[0][0] <= now:
                _, life, _, stranger = heapq.heappop(self.due)
                if not stranger.ended and life == stranger.life:
                    self.due_now(stranger)
            wait = 0.05 if not self.to_open else 0
            if self.due:
                wait = min(wait, max(0, self.due[0][0] - now))
            for key, events in self.selector.select(wait):
                stranger = key.data
                if stranger.ended:
                    continue
                if events & selectors.EVENT_WRITE:
                    self.writable(stranger)
                else:
                    self.readable(stranger)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()
        with self.lock:
            self.open_now = 0

    def status(self):
        with self.lock:
            return {"open": self.open_now, "opened": self.stats["opened"],
                    "failed": self.stats["failed"], "asked": self.stats["handshakes"]}


def _large_identity(directory, cert_bytes):
    """A key and a self-signed certificate of about `cert_bytes` bytes (a
    large extension of no meaning fills it), as PEM files in `directory`."""
    import datetime
    import os
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "estranho")])
    now = datetime.datetime.now(datetime.timezone.utc)
    filler = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.99999.1"),
                                        bytes(cert_bytes - 300))
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=365))
            .add_extension(filler, critical=False)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(directory, "large_cert.pem")
    key_path = os.path.join(directory, "large_key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


def paced_offer(state, cmd):
    """A paired phone's offer of `files` files with names of `name_bytes`
    bytes, `count` times one after the other `gap` seconds apart: each on a
    control link of its own, sent after the hello_ack at `pace` bytes a
    second (a slow link), as slices every 50 ms; each wait `timeout` seconds
    at most. Answers per try the seconds
    from the connect to the hello_ack and to the offer's answer, the offer's
    bytes, the answers and the failures."""
    context = peer_tls.client_context(state)
    files = [{"name": ("%04d-" % i) + "n" * (cmd["name_bytes"] - 9) + ".jpg",
              "size": 1000000 + i, "mimeType": "image/jpeg"} for i in range(cmd["files"])]
    slice_bytes = max(1, int(cmd["pace"] / 20))
    timeout = cmd.get("timeout", 20)
    hellos, times, answers, failures = [], [], [], []
    size = 0
    for index in range(cmd["count"]):
        transfer_id = str(uuid.uuid4())
        offer = _frame("transfer.offer", {"transferId": transfer_id, "files": files,
                                          "totalBytes": sum(f["size"] for f in files)})
        size = len(offer)
        began = time.monotonic()
        try:
            link = context.wrap_socket(socket.create_connection(
                ("127.0.0.1", cmd["port"]), timeout=timeout))
            link.sendall(_hello_frame(state))
            ack = _read_message(link, timeout=timeout)
            hellos.append(round(time.monotonic() - began, 3))
            if not ack or ack["type"] != "session.hello_ack":
                failures.append({"try": index, "hello": ack})
            else:
                paced_from = time.monotonic()
                for sent, start in enumerate(range(0, len(offer), slice_bytes)):
                    wait = paced_from + sent / 20 - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    link.sendall(offer[start:start + slice_bytes])
                deadline = time.monotonic() + timeout
                answer = None
                while time.monotonic() < deadline:
                    answer = _read_message(link, timeout=max(0.1, deadline - time.monotonic()))
                    if not answer or answer["type"] == "transfer.response":
                        break
                if not answer or answer["payload"].get("transferId") != transfer_id:
                    failures.append({"try": index, "answer": answer})
                else:
                    answers.append(answer["payload"])
            link.close()
        except (OSError, ssl.SSLError) as error:
            failures.append({"try": index, "error": str(error)})
        times.append(round(time.monotonic() - began, 3))
        if index + 1 < cmd["count"]:  # the gap is between two offers, none after the last
            time.sleep(cmd.get("gap", 1))
    return {"times": times, "hellos": hellos, "bytes": size, "answers": answers,
            "failures": failures}


class SlowRelay:
    """Listens on loopback and relays each link to the server with `delay`
    seconds each way. It connects to the server as soon as its client
    connects: over a real slow network the server's system measures the
    round trip in the connection's own handshake, which a relay on loopback
    cannot show; the delay of the first bytes after the connection stands
    for it."""

    def __init__(self, port, delay):
        self.port = port
        self.delay = delay
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.relay, args=(client,), daemon=True).start()

    def relay(self, client):
        upstream = {}
        ready = threading.Event()
        try:
            upstream["socket"] = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            upstream["socket"].settimeout(None)
        except OSError:
            client.close()
            return
        ready.set()

        def pump(source, sink_of):
            queue = collections.deque()
            arrived = threading.Condition()

            def reader():
                while True:
                    try:
                        data = source().recv(65536)
                    except OSError:
                        data = b""
                    with arrived:
                        queue.append((time.monotonic() + self.delay, data))
                        arrived.notify()
                    if not data:
                        return

            def writer():
                while True:
                    with arrived:
                        while not queue:
                            arrived.wait()
                        due, data = queue.popleft()
                    wait = due - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    try:
                        sink = sink_of()
                        if not data:
                            sink.shutdown(socket.SHUT_WR)
                            return
                        sink.sendall(data)
                    except OSError:
                        return

            threading.Thread(target=reader, daemon=True).start()
            threading.Thread(target=writer, daemon=True).start()

        pump(lambda: client, lambda: upstream["socket"])

        def from_server():
            ready.wait()
            return upstream["socket"]

        pump(from_server, lambda: client)


def _read_message(link, timeout=10, why=None):
    """The next control message on the link, past heartbeat pings; None at
    its end or after `timeout`, with how it ended in `why` when given."""
    link.settimeout(timeout)
    buffer = b""
    ended = "eof"
    try:
        while True:
            while len(buffer) >= 5:
                length, frame_type = struct.unpack(">IB", buffer[:5])
                if len(buffer) < 5 + length:
                    break
                data, buffer = buffer[5:5 + length], buffer[5 + length:]
                if frame_type == 1:
                    return json.loads(data)
            chunk = link.recv(65536)
            if not chunk:
                break
            buffer += chunk
    except (OSError, ssl.SSLError, ValueError) as error:
        ended = type(error).__name__ + ": " + str(error)
    if why is not None:
        why["ended"] = ended
    return None


def reconnects(state, cmd):
    """A phone that reconnects `count` times and leaves each old link open
    and unread, as after changes of network."""
    context = peer_tls.client_context(state)
    served = 0
    held = state.setdefault("crowd_links", [])
    for _ in range(cmd["count"]):
        link = context.wrap_socket(socket.create_connection(("127.0.0.1", cmd["port"]), timeout=10))
        link.sendall(_hello_frame(state))
        answer = _read_message(link)
        served += bool(answer and answer["type"] == "session.hello_ack")
        held.append(link)
    return {"served": served}


def bulk_burst(state, cmd):
    """Bulk links for accepted uploads, all opened at once: how many the
    server took (a hello_ack), and the codes of the rest."""
    import json
    import uuid
    context = peer_tls.client_context(state)
    results = [None] * len(cmd["tokens"])

    def open_one(index, token):
        payload = {"versions": [1], "role": "bulk", "deviceId": state["device_id"],
                   "displayName": "Telefone", "platform": "android", "appVersion": "9.9",
                   "capabilities": [], "bulkToken": token, "direction": "upload"}
        data = json.dumps({"id": str(uuid.uuid4()), "payload": payload,
                           "ts": int(time.time() * 1000), "type": "session.hello", "v": 1},
                          separators=(",", ":")).encode()
        try:
            link = context.wrap_socket(
                socket.create_connection(("127.0.0.1", cmd["port"]), timeout=10))
            link.sendall(struct.pack(">IB", len(data), 1) + data)
        except (OSError, ssl.SSLError) as error:
            results[index] = "error: " + str(error)
            return
        answer = _read_message(link)
        if answer and answer["type"] == "session.hello_ack":
            results[index] = "ack"
            state["links"]["burst-%d" % index] = link
            state["buffers"]["burst-%d" % index] = b""
        else:
            results[index] = answer["payload"].get("code", "?") if answer else "eof"

    threads = [threading.Thread(target=open_one, args=(i, t)) for i, t in enumerate(cmd["tokens"])]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return {"acks": results.count("ack"), "results": results}


def tries(state, cmd):
    """The phone's control links, one after the other `gap` seconds apart:
    each connects, says hello and waits for its hello_ack, `timeout` seconds
    at most for each step (or, with "cancel_first", first opens a link and
    closes it before its hello, as a person cancelling, and tries again at
    once). With "delayed": true each link goes over the slow network that
    "delayed_link" made. Answers each try's seconds and how each that failed
    ended."""
    context = peer_tls.client_context(state)
    source = (cmd["bind"], 0) if cmd.get("bind") else None
    timeout = cmd.get("timeout", 20)
    link_info = state.get("delayed_link") if cmd.get("delayed") else None

    def connected():
        if not link_info:
            return socket.create_connection(("127.0.0.1", cmd["port"]), timeout=timeout,
                                            source_address=source)
        import delayed_link
        raw = delayed_link.socket_in(link_info["pid"], socket.AF_INET, socket.SOCK_STREAM)
        raw.settimeout(timeout)
        raw.connect((link_info["near"], cmd["port"]))
        return raw

    times, failures = [], []
    for index in range(cmd["count"]):
        began = time.monotonic()
        # Where a failed try was, and since when: a try cut in a crowd shows
        # which of its turns the server gave up on.
        step = ["connecting", began]

        def at(what):
            step[:] = [what, time.monotonic()]

        try:
            if cmd.get("cancel_first"):
                context.wrap_socket(connected()).close()
            raw = connected()
            at("TLS")
            link = context.wrap_socket(raw)
            at("hello")
            link.sendall(_hello_frame(state))
            at("waiting for its hello_ack")
            why = {}
            answer = _read_message(link, timeout=timeout, why=why)
            link.close()
            if not answer or answer["type"] != "session.hello_ack":
                failures.append({"try": index, "answer": answer, "ended": why.get("ended"),
                                 "step": step[0], "at": round(step[1] - began, 3)})
        except (OSError, ssl.SSLError) as error:
            failures.append({"try": index, "error": str(error), "step": step[0],
                             "at": round(step[1] - began, 3)})
        times.append(round(time.monotonic() - began, 3))
        if index + 1 < cmd["count"]:  # the gap is between two tries, none after the last
            time.sleep(cmd.get("gap", 1))
    return {"times": times, "failures": failures}


def crowd_wait(crowd, cmd):
    """Waits until the crowd holds `open` links at once and opened `opened`,
    `timeout` seconds at most; answers how it stands and how long it took."""
    began = time.monotonic()
    while True:
        status = crowd.status()
        reached = (status["open"] >= cmd.get("open", 0)
                   and status["opened"] >= cmd.get("opened", 0)
                   and status.get("ended", 0) >= cmd.get("ended", 0))
        if reached or time.monotonic() - began > cmd.get("timeout", 20):
            status.update(reached=reached, waited=round(time.monotonic() - began, 2))
            return status
        time.sleep(0.05)


def command(state, cmd):
    op = cmd["op"]
    if op == "tries":
        return tries(state, cmd)
    if op == "crowd_start":
        if cmd["kind"] == "steppers":
            state["crowd"] = Steppers(state, cmd)
        elif cmd["kind"] == "pacers":
            state["crowd"] = Pacers(state, cmd)
        elif cmd["kind"] == "requesters":
            state["crowd"] = Requesters(state, cmd)
        elif cmd.get("swarm"):
            state["crowd"] = Swarm(state, cmd)
        else:
            state["crowd"] = Crowd(state, cmd)
        return {"ok": True}
    if op == "crowd_wait":
        return crowd_wait(state["crowd"], cmd)
    if op == "paced_offer":
        return paced_offer(state, cmd)
    if op == "crowd_finish":
        return state.pop("crowd").finish(cmd.get("stop", True))
    if op == "delayed_link":
        # The far side of a slow network beneath TCP (delayed_link.py); it
        # ends with this peer, whose pipe is its standard input.
        import subprocess
        import os
        helper = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "delayed_link.py"),
             "--delay-ms", str(int(cmd["round_trip"] * 1000))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = helper.stdout.readline()
        if not line:
            return {"unavailable": "the delayed link did not come up (root is needed)"}
        state["delayed_link"] = dict(json.loads(line), process=helper)
        return {"ok": True, "near": state["delayed_link"]["near"]}
    if op == "slow_relay":
        relay = SlowRelay(cmd["port"], cmd["delay"])
        state.setdefault("relays", []).append(relay)
        return {"port": relay.listener.getsockname()[1]}
    if op == "reconnects":
        return reconnects(state, cmd)
    if op == "bulk_burst":
        return bulk_burst(state, cmd)
    if op == "crowd_close":
        for link in state.pop("crowd_links", []):
            link.close()
        return {"ok": True}
    return {"error": "unknown op " + op}
