"""The provider's PipeWire node, read by GStreamer's pipewiresrc.

Runs a private pipewire and wireplumber (the caller provides the session bus:
dbus-run-session) in a private runtime folder; every process is stopped by PID.
Usage: dbus-run-session -- pipewire_test.py <quorveline-camera> [unittest arguments]
"""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_client import SIZE, Provider, Watcher, Writer, pattern, pixel  # noqa: E402

BINARY = None
NEEDED = ("pipewire", "wireplumber", "gst-launch-1.0", "pw-cli")
MISSING = [tool for tool in NEEDED if shutil.which(tool) is None]
CAPS = "video/x-raw,format=BGRA,width=1280,height=720"
BACKGROUND = (18, 18, 26)


def wait_until(check, timeout=60.0):
    """Polls `check` until it holds; the bound is only a safety net."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.01)
    raise AssertionError("the awaited state never came")


def close_to(got, want):
    return all(abs(a - b) <= 1 for a, b in zip(got, want))


@unittest.skipIf(MISSING, f"missing {', '.join(MISSING)}")
@unittest.skipUnless(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "needs a session bus")
class PipeWireNodeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runtime = tempfile.mkdtemp(prefix="camera-pw-")
        os.chmod(cls.runtime, 0o700)
        cls.env = dict(os.environ, XDG_RUNTIME_DIR=cls.runtime, PIPEWIRE_RUNTIME_DIR=cls.runtime)
        cls.logs = open(os.path.join(cls.runtime, "daemons.log"), "wb")
        cls.daemons = [subprocess.Popen(["pipewire"], env=cls.env, stdout=cls.logs,
                                        stderr=subprocess.STDOUT)]
        cls.wait_socket(os.path.join(cls.runtime, "pipewire-0"))
        cls.daemons.append(subprocess.Popen(["wireplumber"], env=cls.env, stdout=cls.logs,
                                            stderr=subprocess.STDOUT))
        time.sleep(1.0)

    @classmethod
    def tearDownClass(cls):
        for p in reversed(cls.daemons):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        cls.logs.close()
        shutil.rmtree(cls.runtime, True)

    @staticmethod
    def wait_socket(path, timeout=60):
        end = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > end:
                raise AssertionError(f"{path} never appeared")
            time.sleep(0.05)

    def setUp(self):
        self.provider = Provider(BINARY, runtime=self.runtime)
        self.addCleanup(self.provider.stop)
        self.out = tempfile.mkdtemp(prefix="camera-frames-")
        self.addCleanup(shutil.rmtree, self.out, True)
        self.wait_node()

    def wait_node(self):
        end = time.monotonic() + 60
        while time.monotonic() < end:
            r = subprocess.run(["pw-cli", "ls", "Node"], env=self.env, capture_output=True,
                               text=True, timeout=60)
            if '"quorveline-camera"' in r.stdout:
                return
            time.sleep(0.1)
        self.fail("the provider's node never appeared:\n" + self.provider.log_text())

    def read_node(self, buffers, caps=CAPS):
        return subprocess.Popen(
            ["gst-launch-1.0", "-q", "pipewiresrc", "target-object=quorveline-camera",
             f"num-buffers={buffers}", "!", caps, "!", "multifilesink",
             f"location={self.out}/f%05d.raw"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def frames(self):
        return sorted(glob.glob(os.path.join(self.out, "f*.raw")))

    def test_placeholder_reaches_pipewiresrc_at_30_fps(self):
        # The node negotiates 30 frames a second or the caps refuse it; its
        # pacing is the provider's timer, which the socket tests bound.
        gst = self.read_node(75, CAPS + ",framerate=30/1")
        _, err = gst.communicate(timeout=120)
        self.assertEqual(gst.returncode, 0, err)
        files = self.frames()
        self.assertEqual(len(files), 75)
        for path in (files[0], files[-1]):
            with open(path, "rb") as f:
                data = f.read()
            self.assertTrue(close_to(pixel(data, 5, 5), BACKGROUND))
            self.assertTrue(close_to(pixel(data, 640, 360), (143, 133, 245)))
            self.assertTrue(close_to(pixel(data, 640, 227), (217, 217, 217)))
        self.assertIn("alguém abriu a câmera (PipeWire)", self.provider.log_text())

    def test_relayed_frames_reach_pipewiresrc_and_the_watcher_unchanged(self):
        fed = [pattern(i) for i in range(300)]
        digests = {hashlib.sha256(f).hexdigest(): i for i, f in enumerate(fed)}
        watcher = Watcher(self.provider.socket_path)
        self.addCleanup(watcher.close)
        seen = []
        done = threading.Event()

        def watch():
            while not done.is_set():
                r = watcher.next_frame()
                if r is None:
                    return
                msg, data = r
                seen.append("P" if msg.get("placeholder")
                            else digests.get(hashlib.sha256(data).hexdigest(), "?"))

        node = []

        def read_new_files():
            # Only whole files: multifilesink may still be writing the newest.
            for path in self.frames()[len(node):]:
                if os.path.getsize(path) < SIZE:
                    break
                with open(path, "rb") as f:
                    data = f.read()
                node.append(digests.get(hashlib.sha256(data).hexdigest(),
                                        "P" if close_to(pixel(data, 640, 360), (143, 133, 245))
                                        else "?"))
            return node

        gst = self.read_node(100000)
        # The node is live before the relay starts.
        wait_until(lambda: "P" in read_new_files())
        writer = Writer(self.provider.socket_path)
        self.addCleanup(writer.close)
        writer.start()
        self.provider.wait_for("cliente do sink encontrado")
        # The socket watcher starts once the relay is on, when no placeholder
        # is drawn, so it holds none it has not read and has room for the first
        # frame. (One started earlier that reads slower than the placeholder's
        # 30 frames a second holds its share of them and may miss that frame.)
        # Its status answers once its start has been taken in.
        watcher.start()
        watcher.status()
        t = threading.Thread(target=watch)
        t.start()
        # A live source lets a consumer that falls behind miss frames rather
        # than delay them; fed in step with both consumers, none falls behind,
        # so every frame must arrive, exact and in order, whatever the load.
        for i, f in enumerate(fed):
            writer.feed(f)
            wait_until(lambda: i in seen and i in read_new_files())
        writer.stop()
        wait_until(lambda: seen[-1] == "P" and read_new_files()[-1] == "P")
        gst.terminate()
        gst.wait(30)
        gst.stderr.close()
        done.set()
        t.join(40)

        for name, got in (("watcher", seen), ("pipewiresrc", node)):
            with self.subTest(name):
                relayed = [g for g in got if g != "P"]
                self.assertNotIn("?", relayed)
                self.assertEqual(relayed, list(range(300)), "every frame, in order, each once")
                first, last = got.index(relayed[0]), got.index(relayed[-1])
                self.assertNotIn("P", got[first:last + 1])
                self.assertEqual(got[-1], "P", "the placeholder returns after the sink stops")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
