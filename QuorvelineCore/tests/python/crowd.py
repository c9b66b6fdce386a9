"""Crowds for the control server's admission tests, run beside a test phone
from control_peer.py: strangers of several kinds at a given rate, a phone's
own crowd of links, and a relay that delays every byte as a slow network does.
"""
import collections
import resource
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


def _open(kind, port, source, context, hello):
    raw = socket.create_connection(("127.0.0.1", port), timeout=3,
                                   source_address=(source, 0) if source else None)
    if kind == "silent_tcp":
        return raw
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
    or until `count` were tried, holding each for `hold` seconds at most."""

    def __init__(self, state, cmd):
        self.kind = cmd["kind"]
        self.port = cmd["port"]
        self.rate = cmd.get("rate", 200)
        self.seconds = cmd.get("seconds", 5)
        self.count = cmd.get("count")
        self.hold = cmd.get("hold", 1.5)
        self.addresses = cmd.get("addresses", 1)
        self.threads = cmd.get("threads", 4)
        self.context = peer_tls.client_context(state)
        self.hello = _hello_frame(state)
        self.stats = collections.Counter()
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.held = []
        self.started = time.monotonic()
        self.workers = [threading.Thread(target=self.run, args=(i,)) for i in range(self.threads)]
        for worker in self.workers:
            worker.start()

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
            kind = self.kind
            if kind == "flood":
                kind = "silent_tls" if n % 3 == 0 else "silent_tcp"
            source = "127.0.0.%d" % (2 + n % self.addresses) if self.addresses > 1 else None
            try:
                link = _open(kind, self.port, source, self.context, self.hello)
                held.append((time.monotonic(), link))
                self.count_up("opened")
            except (OSError, ssl.SSLError):
                self.count_up("failed")
            n += self.threads
            while held and time.monotonic() - held[0][0] > self.hold:
                held.popleft()[1].close()
        with self.lock:
            self.held.extend(link for _, link in held)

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


def command(state, cmd):
    op = cmd["op"]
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
