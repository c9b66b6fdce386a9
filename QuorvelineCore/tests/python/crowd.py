"""Crowds for the control server's admission tests, run beside a test phone
from control_peer.py: strangers of several kinds at a given rate, a phone's
own crowd of links, and a relay that delays every byte as a slow network does.
"""
import collections
import resource
import select
import socket
import ssl
import struct
import threading
import time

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
    then a ping every 50 ms and never a hello)."""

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
        self.pinging = []  # TLS links of "pinger"
        self.started = time.monotonic() + self.delay
        self.serial = 0
        target = self.run_concurrent if self.concurrent else self.run
        self.workers = [threading.Thread(target=target, args=(i,)) for i in range(self.threads)]
        if self.kind in ("trickle_hello", "pinger"):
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
        link = _open("silent_tls" if kind == "pinger" else kind, self.port, self.source(n),
                     self.context, self.hello, self.client_hello)
        with self.lock:
            if kind == "trickle_hello":
                self.trickling.append([link, 0])
            elif kind == "pinger":
                self.pinging.append(link)
        return link

    def keep_sending(self):
        """A byte of each trickling link's ClientHello every 0.85 s; a ping on
        each pinger every 50 ms."""
        ping = struct.pack(">IB", 0, 3)
        next_byte = time.monotonic()
        while not self.stop.is_set() and time.monotonic() < self.started + self.seconds + self.hold:
            with self.lock:
                pinging = list(self.pinging)
                trickling = list(self.trickling) if time.monotonic() >= next_byte else []
            for link in pinging:
                try:
                    link.sendall(ping)
                except (OSError, ssl.SSLError, ValueError):
                    with self.lock:
                        if link in self.pinging:
                            self.pinging.remove(link)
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
            link.close()
        return {"opened": self.stats["opened"], "failed": self.stats["failed"],
                "seconds": round(seconds, 2),
                "rate": round((self.stats["opened"] + self.stats["failed"]) / seconds)}


class SlowRelay:
    """Listens on loopback and relays each link to the server with `delay`
    seconds each way: the server meets the link when its first bytes would
    reach it, as over a slow network."""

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

        def pump(source, sink_of, connect_first):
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
                        if connect_first and "socket" not in upstream:
                            upstream["socket"] = socket.create_connection(
                                ("127.0.0.1", self.port), timeout=10)
                            upstream["socket"].settimeout(None)
                            ready.set()
                        sink = sink_of()
                        if not data:
                            sink.shutdown(socket.SHUT_WR)
                            return
                        sink.sendall(data)
                    except OSError:
                        return

            threading.Thread(target=reader, daemon=True).start()
            threading.Thread(target=writer, daemon=True).start()

        pump(lambda: client, lambda: upstream["socket"], True)

        def from_server():
            ready.wait()
            return upstream["socket"]

        pump(from_server, lambda: client, False)


def _read_message(link, timeout=10):
    """The next control message on the link, past heartbeat pings; None at
    its end or after `timeout`."""
    import json
    link.settimeout(timeout)
    buffer = b""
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
                return None
            buffer += chunk
    except (OSError, ssl.SSLError, ValueError):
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
    each connects, says hello and waits for its hello_ack (or, with
    "cancel_first", first opens a link and closes it before its hello, as a
    person cancelling, and tries again at once). Answers each try's seconds
    and how each that failed ended."""
    context = peer_tls.client_context(state)
    source = (cmd["bind"], 0) if cmd.get("bind") else None
    times, failures = [], []
    for index in range(cmd["count"]):
        began = time.monotonic()
        try:
            if cmd.get("cancel_first"):
                context.wrap_socket(socket.create_connection(
                    ("127.0.0.1", cmd["port"]), timeout=20, source_address=source)).close()
            link = context.wrap_socket(socket.create_connection(
                ("127.0.0.1", cmd["port"]), timeout=20, source_address=source))
            link.sendall(_hello_frame(state))
            answer = _read_message(link, timeout=20)
            link.close()
            if not answer or answer["type"] != "session.hello_ack":
                failures.append({"try": index, "answer": answer})
        except (OSError, ssl.SSLError) as error:
            failures.append({"try": index, "error": str(error)})
        times.append(round(time.monotonic() - began, 3))
        time.sleep(cmd.get("gap", 1))
    return {"times": times, "failures": failures}


def command(state, cmd):
    op = cmd["op"]
    if op == "tries":
        return tries(state, cmd)
    if op == "crowd_start":
        state["crowd"] = Crowd(state, cmd)
        return {"ok": True}
    if op == "crowd_finish":
        return state.pop("crowd").finish(cmd.get("stop", True))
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
