"""Stdlib clients of the camera provider's socket, for tests and benches."""

import array
import fcntl
import hashlib
import json
import mmap
import os
import socket
import struct
import subprocess
import tempfile
import time
import zlib

WIDTH, HEIGHT, STRIDE = 1280, 720, 1280 * 4
SIZE = STRIDE * HEIGHT

F_ADD_SEALS = 1033
F_SEAL_SEAL, F_SEAL_SHRINK, F_SEAL_GROW = 0x1, 0x2, 0x4


def derived_id(name):
    """The provider's name-based UUID: SHA-256, version 5 nibble, variant 10."""
    b = bytearray(hashlib.sha256(name.encode()).digest()[:16])
    b[6] = 0x50 | (b[6] & 0x0F)
    b[8] = 0x80 | (b[8] & 0x3F)
    h = b.hex().upper()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


DEVICE_ID = derived_id("dev.quorveline.camera.device")
SOURCE_ID = derived_id("dev.quorveline.camera.source")
SINK_ID = derived_id("dev.quorveline.camera.sink")


def sealed_memfd(size=SIZE, seal=True):
    fd = os.memfd_create("teste-quadro", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    os.ftruncate(fd, size)
    if seal:
        fcntl.fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL)
    return fd


class Provider:
    """One quorveline-camera with a private runtime folder; stopped by its PID."""

    def __init__(self, binary, runtime=None, env=None, argv_prefix=()):
        self.runtime = runtime or tempfile.mkdtemp(prefix="camera-test-")
        self.socket_path = os.path.join(self.runtime, "quorveline", "camera.sock")
        self.log_path = os.path.join(self.runtime, "provider.log")
        full_env = dict(os.environ)
        full_env["XDG_RUNTIME_DIR"] = self.runtime
        full_env.update(env or {})
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(list(argv_prefix) + [binary], env=full_env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.wait_for("no ar")

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for(self, text, timeout=30.0):
        return self.wait_for_count(text, 1, timeout)

    def wait_for_count(self, text, count, timeout=30.0):
        """Until the log holds `text` at least `count` times; the bound is a
        safety net against a hang, far above what a loaded machine needs."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.log_text().count(text) >= count:
                return True
            if self.proc.poll() is not None:
                raise AssertionError(f"provider exited {self.proc.returncode}:\n{self.log_text()}")
            time.sleep(0.02)
        raise AssertionError(f"{text!r} not in the provider's log:\n{self.log_text()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.connect(path)

    def close(self):
        self.sock.close()

    def send(self, obj, fd=None, raw=None):
        data = raw if raw is not None else json.dumps(obj).encode()
        if fd is None:
            self.sock.send(data)
        else:
            socket.send_fds(self.sock, [data], [fd])

    def recv(self, timeout=30.0):
        """(message, fd or None); (None, None) when the provider closed."""
        self.sock.settimeout(timeout)
        data, fds, _flags, _addr = socket.recv_fds(self.sock, 65536, 4)
        for extra in fds[1:]:
            os.close(extra)
        if not data and not fds:
            return None, None
        return json.loads(data), (fds[0] if fds else None)

    def request(self, obj, op):
        self.send(obj)
        while True:
            msg, fd = self.recv()
            if fd is not None:
                os.close(fd)
            if msg is None:
                raise AssertionError("provider closed the connection")
            if msg.get("op") == op:
                return msg

    def describe(self):
        return self.request({"op": "describe"}, "device")

    def status(self):
        return self.request({"op": "status"}, "status")


def read_frame(fd, msg):
    """The frame's bytes (height rows of width × 4, stride removed)."""
    size = msg["stride"] * msg["height"]
    with mmap.mmap(fd, size, prot=mmap.PROT_READ) as m:
        if msg["stride"] == WIDTH * 4:
            return m[: WIDTH * 4 * msg["height"]]
        row = msg["width"] * 4
        return b"".join(m[y * msg["stride"]: y * msg["stride"] + row] for y in range(msg["height"]))


class Watcher(Client):
    """A started source-stream client that releases each frame after reading it."""

    def start(self):
        self.send({"op": "start", "stream": SOURCE_ID})

    def next_frame(self, timeout=30.0, keep=True):
        while True:
            msg, fd = self.recv(timeout)
            if msg is None:
                return None
            if msg.get("op") != "frame":
                if fd is not None:
                    os.close(fd)
                continue
            try:
                data = read_frame(fd, msg) if keep else None
            finally:
                os.close(fd)
                self.send({"op": "release", "buffer": msg["buffer"]})
            return msg, data


class Writer(Client):
    """The application's side: attaches to the sink's queue, starts it and
    feeds frames from a pool of sealed memfds, at most `queue` not yet released."""

    def __init__(self, path, pool=3, queue=2):
        super().__init__(path)
        self.pool = [sealed_memfd() for _ in range(pool)]
        self.maps = [mmap.mmap(fd, SIZE) for fd in self.pool]
        self.free = list(range(pool))
        self.queue = queue

    def close(self):
        for m in self.maps:
            m.close()
        for fd in self.pool:
            os.close(fd)
        super().close()

    def start(self):
        self.request({"op": "queue", "stream": SINK_ID}, "queue")
        self.send({"op": "start", "stream": SINK_ID})

    def stop(self):
        self.send({"op": "stop", "stream": SINK_ID})

    def wait_release(self, timeout=30.0):
        msg, fd = self.recv(timeout)
        if fd is not None:
            os.close(fd)
        if msg is None:
            raise AssertionError("provider closed the writer")
        if msg.get("op") == "release":
            self.free.append(msg["buffer"])

    def feed(self, data, pts=None, timeout=30.0):
        while len(self.pool) - len(self.free) >= self.queue or not self.free:
            self.wait_release(timeout)
        i = self.free.pop(0)
        self.maps[i][:len(data)] = data
        self.send({"op": "frame", "buffer": i, "width": WIDTH, "height": HEIGHT,
                   "stride": STRIDE, "size": SIZE, "format": "BGRA",
                   "pts": time.monotonic_ns() if pts is None else pts}, self.pool[i])


def pattern(i):
    """A distinct 1280×720 BGRA picture for frame i."""
    seed = hashlib.sha256(str(i).encode()).digest()
    row = (seed * (STRIDE // len(seed) + 1))[:STRIDE]
    return bytes([i & 0xFF]) + row[1:] + row * (HEIGHT - 1)


def write_png(path, bgra, width=WIDTH, height=HEIGHT):
    """BGRA rows to an RGB PNG (stdlib only)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        line = bgra[y * width * 4:(y + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3] = line[2::4]
        rgb[1::3] = line[1::4]
        rgb[2::3] = line[0::4]
        raw += rgb

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def pixel(bgra, x, y, width=WIDTH):
    o = (y * width + x) * 4
    b, g, r = bgra[o], bgra[o + 1], bgra[o + 2]
    return (r, g, b)
