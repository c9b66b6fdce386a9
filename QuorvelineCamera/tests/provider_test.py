"""The camera provider driven through its socket by stdlib clients.

Usage: provider_test.py <quorveline-camera> [unittest arguments]
"""

import hashlib
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_client import (DEVICE_ID, SINK_ID, SIZE, SOURCE_ID, STRIDE, Client, Provider,  # noqa: E402
                           Watcher, Writer, derived_id, pattern, pixel, read_frame,
                           sealed_memfd, write_png)

BINARY = None
# Frames one watcher may hold unreleased; past that it misses frames.
SHARE = 4


def wait_until(check, timeout=30.0):
    """Polls `check` until it gives a true value, which it returns; the bound
    is only a safety net against a hang."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("the awaited state never came")


def mapped_copies(pid):
    """How many of the provider's own copies of the application's frames it
    has mapped."""
    with open(f"/proc/{pid}/maps") as f:
        return sum("quorveline-camera-quadro" in line for line in f)


def process_state(pid):
    """The state letter of /proc/PID/stat ("T" once a SIGSTOP has taken hold)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class ProviderTestCase(unittest.TestCase):
    def setUp(self):
        self.provider = Provider(BINARY)
        self.addCleanup(self.provider.stop)
        self.addCleanup(shutil.rmtree, self.provider.runtime, True)

    def client(self, kind=Client):
        c = kind(self.provider.socket_path)
        self.addCleanup(c.close)
        return c

    def start_watcher_with_room(self):
        """A watcher started once the application's frames are being relayed,
        when no placeholder is drawn: it holds none it has not read, so it has
        room for the next relayed frame. (One started earlier may be holding
        its four unread placeholders when that frame comes, miss it, and then
        wait for a frame that never comes.)"""
        w = self.client(Watcher)
        w.start()
        wait_until(lambda: w.status()["consumidores"] == 1)
        return w


class DeviceTest(ProviderTestCase):
    def test_describe_names_the_device_and_its_streams_by_derived_ids(self):
        d = self.client().describe()
        self.assertEqual(d["name"], "Quorveline (celular)")
        self.assertEqual(d["deviceID"], DEVICE_ID)
        self.assertEqual([s["id"] for s in d["streams"]], [SOURCE_ID, SINK_ID])
        self.assertEqual([s["direction"] for s in d["streams"]], ["source", "sink"])
        self.assertEqual(d["streams"][1]["name"], "Quorveline (celular) — entrada")
        self.assertEqual(d["streams"][1]["queue"], 2)
        for s in d["streams"]:
            self.assertEqual((s["width"], s["height"], s["format"], s["frameDuration"]),
                             (1280, 720, "BGRA", [1, 30]))
        for ident in (DEVICE_ID, SOURCE_ID, SINK_ID):
            hexdigits = ident.replace("-", "")
            self.assertEqual(hexdigits[12], "5")
            self.assertIn(hexdigits[16], "89AB")
        # The derivation itself, against a fixed value.
        self.assertEqual(derived_id(""), "E3B0C442-98FC-5C14-9AFB-F4C8996FB924")

    def test_socket_folder_is_private(self):
        folder = os.path.dirname(self.provider.socket_path)
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(self.provider.socket_path).st_mode & 0o077, 0)

    def test_second_provider_on_the_same_folder_refuses_to_start(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.provider.runtime)
        r = subprocess.run([BINARY], env=env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("outro provedor já está no ar", r.stderr.decode())
        self.client().describe()


class PublishingTest(unittest.TestCase):
    def test_the_socket_is_found_only_once_the_provider_answers(self):
        """Connecting to PipeWire reads its plugins from the disk, which a busy
        machine makes slow: a provider held there must not be found yet, and
        once past it, the socket it publishes answers at once."""
        runtime = tempfile.mkdtemp(prefix="camera-publish-")
        self.addCleanup(shutil.rmtree, runtime, True)
        plugins = os.path.join(runtime, "spa")
        os.makedirs(os.path.join(plugins, "support"))
        # PipeWire's first plugin: a pipe, whose bytes never come while the
        # test holds it open.
        plugin = os.path.join(plugins, "support", "libspa-support.so")
        os.mkfifo(plugin)
        log = open(os.path.join(runtime, "provider.log"), "wb")
        self.addCleanup(log.close)
        proc = subprocess.Popen([BINARY], env=dict(os.environ, XDG_RUNTIME_DIR=runtime,
                                                   SPA_PLUGIN_DIR=plugins),
                                stdout=log, stderr=subprocess.STDOUT)

        def stop():
            proc.terminate()
            proc.wait(30)
        self.addCleanup(stop)
        socket_path = os.path.join(runtime, "quorveline", "camera.sock")

        def writer():
            # Opens once the provider opened the plugin to read it.
            try:
                return [os.open(plugin, os.O_WRONLY | os.O_NONBLOCK)]
            except OSError:
                if proc.poll() is not None:
                    raise AssertionError(f"the provider exited {proc.returncode}")
                return None
        fd = wait_until(writer)[0]
        try:
            self.assertFalse(os.path.exists(socket_path),
                             "the socket was published before the provider could answer")
        finally:
            # Every later look for the plugin finds none: PipeWire gives up.
            os.unlink(plugin)
            os.close(fd)
        wait_until(lambda: os.path.exists(socket_path))
        c = Client(socket_path)
        self.addCleanup(c.close)
        c.sock.settimeout(5)
        c.send({"op": "describe"})
        msg, _fd = c.recv(timeout=5)
        self.assertEqual(msg["op"], "device")
        self.assertEqual(sorted(os.listdir(os.path.dirname(socket_path))),
                         ["camera.lock", "camera.sock"])


class PlaceholderTest(ProviderTestCase):
    def test_watcher_gets_the_placeholder_at_30_fps_with_its_colours(self):
        w = self.client(Watcher)
        w.start()
        msg, first = w.next_frame()
        self.assertTrue(msg["placeholder"])
        self.assertEqual((msg["width"], msg["height"], msg["stride"], msg["format"]),
                         (1280, 720, STRIDE, "BGRA"))
        out = os.environ.get("CAMERA_PLACEHOLDER_PNG")
        if out:
            write_png(out, first)
        for (x, y), want in {(5, 5): (18, 18, 26), (640, 360): (143, 133, 245),
                             (640, 227): (217, 217, 217)}.items():
            got = pixel(first, x, y)
            for a, b in zip(got, want):
                self.assertLessEqual(abs(a - b), 1, f"({x},{y}) {got} != {want}")
        # The picture is upright: the camera dot is above the centre.
        for a, b in zip(pixel(first, 640, 720 - 227), (18, 18, 26)):
            self.assertLessEqual(abs(a - b), 1)
        # Paced by the provider's 30 Hz timer, never faster: in any stretch of
        # time the watcher gets at most one frame a tick, plus the one a late
        # tick coalesced and the frames already waiting in the pool. A loaded
        # machine only slows the frames down, so no lower rate is asserted
        # here (the frame duration is announced by describe).
        pool, frames = 4, 60
        start = time.monotonic()
        stamps = []
        for _ in range(frames):
            msg, _ = w.next_frame(keep=False)
            self.assertTrue(msg["placeholder"])
            stamps.append(msg["pts"])
        elapsed = time.monotonic() - start
        self.assertLessEqual(frames, elapsed * 30 + 2 + pool)
        self.assertEqual(stamps, sorted(set(stamps)), "stamped in order, each once")

    def test_watchers_are_counted_and_the_timer_stops_with_the_last(self):
        a, b = self.client(Watcher), self.client(Watcher)
        a.start()
        a.start()  # a second start of the same client counts once
        b.start()
        a.next_frame(keep=False)
        status = a.status()
        self.assertEqual(status["consumidores"], 2)
        b.send({"op": "stop", "stream": SOURCE_ID})
        b.send({"op": "stop", "stream": SOURCE_ID})
        a.next_frame(keep=False)
        self.assertEqual(a.status()["consumidores"], 1)
        a.close()
        c = self.client()
        before = wait_until(lambda: (lambda s: s if s["consumidores"] == 0 else None)(c.status()))
        self.assertEqual(before["consumidores"], 0)
        time.sleep(0.3)  # room for a tick the stopped timer must not make
        self.assertEqual(c.status()["contador"], before["contador"])

    def test_a_watcher_that_keeps_its_placeholders_does_not_starve_another(self):
        stuck = self.client(Client)
        stuck.send({"op": "start", "stream": SOURCE_ID})  # reads nothing, releases nothing
        w = self.client(Watcher)
        w.start()
        # The stuck watcher keeps every placeholder buffer it is sent; each is
        # given up after its deadline and drawn again, so the other watcher
        # goes on getting pictures well past the few buffers there are.
        for _ in range(3 * SHARE):
            msg, _ = w.next_frame(keep=False)
            self.assertTrue(msg["placeholder"])
        self.assertIn("não devolvido(s) a tempo", self.provider.log_text())


class RelayTest(ProviderTestCase):
    def test_300_frames_reach_the_watcher_unchanged_and_in_order(self):
        writer = self.client(Writer)
        writer.start()
        self.provider.wait_for("cliente do sink encontrado na tentativa 0")
        w = self.start_watcher_with_room()
        fed = [pattern(i) for i in range(300)]
        digests = {hashlib.sha256(f).hexdigest(): i for i, f in enumerate(fed)}
        got = []
        answered = []  # status answers, each sent after one frame's release
        answer = threading.Condition()
        done = threading.Event()

        def watch():
            while not done.is_set():
                msg, fd = w.recv()
                if msg is None:
                    return
                if msg.get("op") == "status":
                    with answer:
                        answered.append(msg)
                        answer.notify_all()
                    continue
                if msg.get("op") != "frame":
                    if fd is not None:
                        os.close(fd)
                    continue
                try:
                    data = read_frame(fd, msg)
                finally:
                    os.close(fd)
                    w.send({"op": "release", "buffer": msg["buffer"]})
                # Its answer comes once the provider has read the release.
                w.send({"op": "status"})
                got.append("P" if msg.get("placeholder") else
                           digests.get(hashlib.sha256(data).hexdigest(), "?"))

        t = threading.Thread(target=watch)
        t.start()
        # A live source lets a watcher that falls behind miss frames rather
        # than hold the writer back. Fed at most a watcher's share ahead of the
        # releases the provider has read, this one never falls behind, so every
        # frame must arrive, exact and in order, however slowly it reads; up to
        # a share of frames is in flight at once.
        for i, f in enumerate(fed):
            with answer:
                if not answer.wait_for(lambda: len(answered) > i - SHARE, 30):
                    self.fail(f"the watcher stopped giving frames back before frame {i}")
            writer.feed(f)
        for _ in range(2):
            writer.wait_release()
        writer.stop()
        # The placeholder comes back once the relay has ended.
        wait_until(lambda: got and got[-1] == "P")
        done.set()
        t.join(40)
        relayed = [g for g in got if g != "P"]
        self.assertNotIn("?", relayed)
        self.assertEqual(relayed, list(range(300)), "every frame, in order, each once")
        first, last = got.index(relayed[0]), got.index(relayed[-1])
        self.assertNotIn("P", got[first:last + 1])
        self.assertEqual(got[-1], "P", "the placeholder returns after the sink stops")
        self.assertEqual(writer.status()["consumidos"], 300)
        self.assertIn("300 quadros do app reemitidos", self.provider.log_text())
        # Its memory stays that of a few frames, however many went through.
        self.assertLessEqual(mapped_copies(self.provider.proc.pid), 2 * SHARE)

    def test_a_watcher_that_never_gives_frames_back_does_not_stall_the_writer(self):
        writer = self.client(Writer)
        writer.start()
        self.provider.wait_for("cliente do sink encontrado")
        stuck = self.client(Client)
        stuck.send({"op": "start", "stream": SOURCE_ID})  # releases nothing
        wait_until(lambda: stuck.status()["consumidores"] == 1)
        # The writer has three buffers and reuses them; a stalled writer would
        # wait for a release that never comes.
        fed = [pattern(i) for i in range(10)]
        for f in fed:
            writer.feed(f)
        self.assertEqual(writer.status()["consumidos"], 10)
        # Read only now, after the writer has drawn over its buffers again and
        # again: the watcher was sent its share of the first frames and no
        # more, each still showing its own picture.
        digests = {hashlib.sha256(f).hexdigest(): i for i, f in enumerate(fed)}
        held = []
        stuck.send({"op": "status"})
        while True:
            msg, fd = stuck.recv()
            if msg is None or msg.get("op") == "status":
                break
            try:
                data = read_frame(fd, msg)
            finally:
                os.close(fd)
            held.append(digests.get(hashlib.sha256(data).hexdigest(), "?"))
        self.assertEqual(held, list(range(SHARE)))
        self.assertLessEqual(mapped_copies(self.provider.proc.pid), 2 * SHARE)

    def test_releases_that_waited_while_the_provider_was_paused_are_not_late(self):
        late = "não devolvido(s) a tempo"
        w = self.client()
        w.send({"op": "start", "stream": SOURCE_ID})
        while True:
            msg, fd = w.recv()
            if fd is not None:
                os.close(fd)
            if msg.get("op") == "frame":
                break
        # Paused past the deadline, so its timer's round is due before the
        # watcher gives the frame back; the release and the watcher's end then
        # wait unread in the provider's socket.
        pid = self.provider.proc.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            wait_until(lambda: process_state(pid) == "T")
            # A loaded machine may have kept this test from the frame for longer
            # than the deadline before the pause: that loss was the watcher's.
            before = self.provider.log_text().count(late)
            time.sleep(0.8)
            w.send({"op": "release", "buffer": msg["buffer"]})
            w.close()
            time.sleep(0.05)
        finally:
            os.kill(pid, signal.SIGCONT)
        # The provider answers only after the round that woke it.
        self.client().status()
        self.assertEqual(self.provider.log_text().count(late), before)

    def test_newest_sink_start_wins_the_relay(self):
        old, new = self.client(Writer), self.client(Writer)
        old.start()
        self.provider.wait_for("cliente do sink encontrado na tentativa 0")
        new.start()
        self.provider.wait_for_count("cliente do sink encontrado na tentativa 0", 2)
        old.feed(pattern(1))
        old.wait_release()  # handed straight back, not relayed
        # The superseded start's stop ends nothing; status answers once the
        # provider has read it.
        old.stop()
        old.status()
        w = self.start_watcher_with_room()
        new.feed(pattern(2))
        for _ in range(60):
            msg, data = w.next_frame()
            if not msg.get("placeholder"):
                break
        else:
            self.fail("the newest writer's frame never reached the watcher")
        self.assertEqual(data, pattern(2))
        self.assertEqual(w.status()["consumidos"], 1)

    def test_sink_start_without_a_writer_gives_up_after_5_s(self):
        c = self.client()
        start = time.monotonic()
        c.send({"op": "start", "stream": SINK_ID})
        self.provider.wait_for("nenhum cliente apareceu no sink em 5 s")
        self.assertGreaterEqual(time.monotonic() - start, 4.9)

    def test_sink_stop_during_the_search_ends_it_silently(self):
        c = self.client()
        c.send({"op": "start", "stream": SINK_ID})
        time.sleep(0.3)
        c.send({"op": "stop", "stream": SINK_ID})
        time.sleep(5.5)
        self.assertNotIn("nenhum cliente apareceu", self.provider.log_text())

    def test_writer_vanishing_brings_the_placeholder_back(self):
        writer = Writer(self.provider.socket_path)
        writer.start()
        # A frame sent before the provider found the writer is handed back.
        self.provider.wait_for("cliente do sink encontrado")
        w = self.start_watcher_with_room()
        writer.feed(pattern(7))
        while w.next_frame()[0].get("placeholder"):
            pass
        writer.close()
        for _ in range(30):
            if w.next_frame(keep=False)[0].get("placeholder"):
                break
        else:
            self.fail("no placeholder after the writer went away")


class BadInputTest(ProviderTestCase):
    def test_bad_buffers_are_refused_counted_and_the_provider_keeps_serving(self):
        writer = self.client(Writer)
        writer.start()
        self.provider.wait_for("cliente do sink encontrado")
        good = {"op": "frame", "buffer": 0, "width": 1280, "height": 720, "stride": STRIDE,
                "size": SIZE, "format": "BGRA", "pts": 1}
        unsealed = sealed_memfd(seal=False)
        short = sealed_memfd(size=SIZE // 2)
        plain = tempfile.TemporaryFile()
        plain.truncate(SIZE)
        cases = [
            ("wrong size", dict(good, width=640, height=480), writer.pool[0]),
            ("wrong format", dict(good, format="RGBA"), writer.pool[0]),
            ("narrow stride", dict(good, stride=4000), writer.pool[0]),
            ("unsealed memfd", good, unsealed),
            ("short memfd", good, short),
            ("not a memfd", good, plain.fileno()),
            ("negative pts", dict(good, pts=-1), writer.pool[0]),
            ("too large pts", dict(good, pts=2 ** 64), writer.pool[0]),
            ("float pts", dict(good, pts=1.5), writer.pool[0]),
        ]
        for n, (name, msg, fd) in enumerate(cases, start=1):
            with self.subTest(name):
                writer.send(msg, fd)
                self.assertEqual(writer.status()["falhasAoConsumir"], n)
        writer.send(None, writer.pool[0], raw=b'{"op":"frame","buffer":0,"pts":NaN}')
        self.assertEqual(writer.status()["falhasAoConsumir"], len(cases) + 1)
        for fd in (unsealed, short):
            os.close(fd)
        plain.close()
        self.assertEqual(writer.status()["consumidos"], 0)
        self.assertEqual(self.provider.log_text().count("consumo falhou"), 1)
        self.assertIn("consumo falhou 1x: quadro recusado: tamanho 640x480",
                      self.provider.log_text())
        # Still serving: a good frame goes through to a watcher.
        w = self.start_watcher_with_room()
        writer.free = [1, 2]
        writer.feed(pattern(3))
        while True:
            msg, data = w.next_frame()
            if not msg.get("placeholder"):
                break
        self.assertEqual(data, pattern(3))

    def test_user_quit_exits_0_mid_relay(self):
        w = self.client(Watcher)
        w.start()
        writer = self.client(Writer)
        writer.start()
        self.provider.wait_for("cliente do sink encontrado")
        writer.feed(pattern(1))
        self.client().send({"op": "sair"})
        self.assertEqual(self.provider.proc.wait(30), 0)
        self.assertIn("o app pediu para sair antes de trocar de versão", self.provider.log_text())
        self.assertFalse(os.path.exists(self.provider.socket_path))


@unittest.skipUnless(os.geteuid() == 0, "needs root to run the provider as another user")
class ForeignUserTest(unittest.TestCase):
    def test_foreign_uid_is_closed_and_its_quit_ignored(self):
        runtime = tempfile.mkdtemp(prefix="camera-foreign-")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.chown(runtime, 65534, 65534)
        os.chmod(runtime, 0o700)
        # The provider runs as nobody; root (this test) is the foreign user.
        binary = os.path.join(runtime, "quorveline-camera")
        shutil.copy(BINARY, binary)
        os.chmod(binary, 0o755)
        provider = Provider(binary, runtime=runtime,
                            argv_prefix=["setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups"])
        self.addCleanup(provider.stop)
        c = Client(provider.socket_path)
        try:
            c.send({"op": "sair"})
            self.assertEqual(c.recv(), (None, None))
        except (BrokenPipeError, ConnectionResetError):
            pass  # closed before the request was sent, or with it unread
        c.close()
        provider.wait_for("conexão recusada: uid 0 não é o dono da câmera")
        time.sleep(0.2)
        self.assertIsNone(provider.proc.poll())


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
