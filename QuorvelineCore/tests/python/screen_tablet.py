"""A streaming tablet on a screen channel, for control_peer.py.

Once the channel's hello was answered, one thread of its own owns the TLS
link: it reads every frame, answers each PING with a PONG and each FRAME with
its FRAME_STATS (on this machine's monotonic clock, as a tablet's own clock),
writes CODEC_CONFIG and each FRAME's access unit (after the 32-byte header)
to a file and/or the stdin of a command (a decoder), and sends what the
commands queue: INPUT, REQUEST_IDR, FRAME_STATS, BYE, JSON messages.
The link is never used from two threads: commands hand bytes to the thread.
"""
import ctypes
import json
import queue
import select
import socket
import ssl
import struct
import subprocess
import threading
import time
import uuid

JSON, CODEC_CONFIG, FRAME, FRAME_STATS, REQUEST_IDR, PING, PONG, BYE, INPUT = (
    0x01, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1F, 0x40)


def now_ns():
    return time.monotonic_ns()


def frame_bytes(frame_type, data):
    return struct.pack(">IB", len(data), frame_type) + data


def message_bytes(msg_type, payload):
    envelope = {"id": str(uuid.uuid4()), "payload": payload, "ts": int(time.time() * 1000),
                "type": msg_type, "v": 1}
    return frame_bytes(JSON, json.dumps(envelope, separators=(",", ":")).encode())


def die_with_parent():
    # The decoder goes with this peer even when the peer is killed.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL


class ScreenTablet:
    def __init__(self, link, buffered, cmd):
        self.link = link
        self.buffer = buffered
        self.cond = threading.Condition()
        self.items = []
        self.messages = []
        self.frames = []  # [frame_id, flags, receive time, capture time (ns)]
        self.pings = 0
        self.eof = None
        self.closed = False
        self.answer_frames = cmd.get("answer_frames", True)
        self.outgoing = queue.Queue()
        self.wake_r, self.wake_w = socket.socketpair()
        self.out = open(cmd["out"], "wb") if cmd.get("out") else None
        self.pipe = None
        self.pipe_queue = queue.Queue()
        self.pipe_frames = 0
        self.pipe_err = b""
        if cmd.get("pipe"):
            self.pipe = subprocess.Popen(cmd["pipe"], stdin=subprocess.PIPE,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         preexec_fn=die_with_parent)
            # Decoding never holds up the link: the pipe has its own writer.
            threading.Thread(target=self.feed_pipe, daemon=True).start()
            self.err_thread = threading.Thread(target=self.read_pipe_errors, daemon=True)
            self.err_thread.start()
        if cmd.get("hello") is not None:
            self.queue(message_bytes("screen.hello", cmd["hello"]))
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    # ---- the link's thread ----------------------------------------------------------

    def queue(self, data, done=None):
        self.outgoing.put((data, done))
        self.wake_w.send(b"x")

    def flush(self):
        while True:
            try:
                data, done = self.outgoing.get_nowait()
            except queue.Empty:
                return
            self.link.sendall(data)
            if done:
                done()

    def run(self):
        try:
            while True:
                self.flush()
                if self.link.pending() == 0:
                    ready, _, _ = select.select([self.link, self.wake_r], [], [], 0.1)
                    if self.wake_r in ready:
                        self.wake_r.recv(4096)
                    if self.link not in ready:
                        continue
                chunk = self.link.recv(262144 + 64)
                if not chunk:
                    self.finish("eof")
                    return
                self.buffer += chunk
                self.take_frames()
        except (ssl.SSLError, OSError, ValueError) as error:
            self.finish("eof " + str(error))

    def finish(self, why):
        with self.cond:
            self.eof = why
            self.items.append("eof")
            self.cond.notify_all()

    def take_frames(self):
        while len(self.buffer) >= 5:
            length, frame_type = struct.unpack(">IB", self.buffer[:5])
            if len(self.buffer) < 5 + length:
                return
            data = self.buffer[5:5 + length]
            self.buffer = self.buffer[5 + length:]
            self.handle(frame_type, data, now_ns())

    def handle(self, frame_type, data, t_rec):
        item = None
        if frame_type == JSON:
            message = json.loads(data)
            if message["type"] == "screen.state":
                item = "state " + message["payload"]["state"]
            else:
                item = message["type"]
            with self.cond:
                self.messages.append(message)
        elif frame_type == CODEC_CONFIG:
            item = "CODEC_CONFIG"
            with self.cond:
                self.write(data, False)
        elif frame_type == FRAME:
            frame_id, flags, _, t_cap = struct.unpack(">IHHq", data[:16])
            item = "FRAME %d flags %d" % (frame_id, flags)
            if self.answer_frames:
                t = now_ns()
                self.queue(frame_bytes(FRAME_STATS, struct.pack(
                    ">IB3xqqqq", frame_id, 0, t_rec, t, t, t)))
            with self.cond:
                # Written and listed together: the list always matches the outputs.
                if self.write(data[32:], True):
                    self.frames.append([frame_id, flags, t_rec, t_cap])
        elif frame_type == PING:
            (t1,) = struct.unpack(">q", data[:8])
            self.queue(frame_bytes(PONG, struct.pack(">qqq", t1, t_rec, now_ns())))
            with self.cond:
                self.pings += 1
        elif frame_type == BYE:
            item = "BYE %d %s" % (data[0], data[1:].decode("utf-8", "replace"))
        else:
            item = "0x%02x" % frame_type
        if item is not None:
            with self.cond:
                self.items.append(item)
                self.cond.notify_all()
        self.flush()

    def write(self, data, is_frame):
        """Under self.cond; false once the outputs are closed."""
        if self.closed:
            return False
        if self.out:
            self.out.write(data)
        if self.pipe:
            self.pipe_queue.put((data, is_frame))
        return True

    # ---- the decoder's pipe ---------------------------------------------------------

    def feed_pipe(self):
        while True:
            data, is_frame = self.pipe_queue.get()
            if data is None:
                break
            try:
                self.pipe.stdin.write(data)
                if is_frame:
                    self.pipe_frames += 1
            except OSError:
                break
        try:
            self.pipe.stdin.close()
        except OSError:
            pass

    def read_pipe_errors(self):
        self.pipe_err = self.pipe.stderr.read()

    # ---- commands -------------------------------------------------------------------

    def send_and_wait(self, data):
        """Queues `data` and answers once it is on the link, with the number
        of FRAMEs received before it went out."""
        sent = threading.Event()
        mark = {}

        def done():
            with self.cond:
                mark["frames"] = len(self.frames)
            mark["t_ns"] = now_ns()
            sent.set()

        self.queue(data, done)
        if not sent.wait(10):
            return {"error": "not sent"}
        return {"ok": True, "frames_before": mark["frames"], "t_ns": mark["t_ns"]}

    def log(self, cmd):
        wanted = cmd.get("wait_for")
        deadline = time.monotonic() + cmd.get("timeout", 0)
        with self.cond:
            while wanted and wanted not in self.items and self.eof is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            first = cmd.get("first", len(self.items))
            return {"items": self.items[:first], "found": bool(wanted) and wanted in self.items,
                    "frames": len(self.frames), "pings": self.pings, "eof": self.eof,
                    "messages": [m for m in self.messages if m["type"] != "screen.state"]}

    def close_outputs(self, cmd):
        answer = {"ok": True, "pipe_frames": None}
        with self.cond:
            self.closed = True
            answer["frames"] = [list(f) for f in self.frames]
            if self.out:
                self.out.close()
                self.out = None
            if self.pipe:
                self.pipe_queue.put((None, False))
        if self.pipe:
            try:
                answer["exit"] = self.pipe.wait(cmd.get("timeout", 20))
            except subprocess.TimeoutExpired:
                self.pipe.kill()
                answer["exit"] = self.pipe.wait()
            self.err_thread.join(5)
            answer["pipe_frames"] = self.pipe_frames
            answer["stderr"] = self.pipe_err.decode("utf-8", "replace")[-6000:]
            self.pipe = None
        return answer


def start(state, cmd):
    link_id = cmd["id"]
    tablet = ScreenTablet(state["links"][link_id], state["buffers"][link_id], cmd)
    state.setdefault("tablets", {})[link_id] = tablet
    return {"ok": True}


def command(state, cmd):
    """Answers one "screen_*" command other than screen_stream."""
    tablet = state["tablets"][cmd["id"]]
    op = cmd["op"]
    if op == "screen_log":
        return tablet.log(cmd)
    if op == "screen_input":
        data = struct.pack(">BBBBHHhhHHq", 1, cmd.get("action", 0), cmd.get("button", 0),
                           cmd.get("flags", 0), cmd["x"], cmd["y"], cmd.get("dx", 0),
                           cmd.get("dy", 0), cmd.get("pressure", 0), cmd.get("seq", 0), now_ns())
        return tablet.send_and_wait(frame_bytes(INPUT, data))
    if op == "screen_idr":
        return tablet.send_and_wait(frame_bytes(REQUEST_IDR, bytes([cmd.get("reason", 5)])))
    if op == "screen_stats":
        times = cmd.get("times", [now_ns()] * 4)
        data = struct.pack(">IB3xqqqq", cmd["frame_id"], cmd.get("status", 0), *times)
        return tablet.send_and_wait(frame_bytes(FRAME_STATS, data))
    if op == "screen_bye":
        return tablet.send_and_wait(frame_bytes(BYE, bytes([cmd["code"]])
                                                + cmd.get("text", "").encode()))
    if op == "screen_message":
        return tablet.send_and_wait(message_bytes(cmd["type"], cmd.get("payload", {})))
    if op == "screen_close_outputs":
        return tablet.close_outputs(cmd)
    return {"error": "unknown op " + op}
