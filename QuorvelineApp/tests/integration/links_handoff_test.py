#!/usr/bin/python3
"""The running application with its hand-off doors: the share tool's list
through a link, forged lists, the session-bus send service and the notice of a
link-started clipboard send, against a private session bus with a mock
notification server. Run under scripts/with-xvfb; every process started here is
stopped by its PID.

Usage: links_handoff_test.py QUORVELINE_BINARY QUORVELINE_SHARE_BINARY [CASE...]
(CASE as LinksAndHandOff.test_name; CMake registers one test per case.)
"""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

APP, SHARE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TITLE = "Quorveline: confirmar envio"
# A pattern: the refusal's title is translated, and the tests may run in English.
REFUSAL_TITLE = "^Quorveline: (envio recusado|send refused)$"
# The most files one hand-over takes (one transfer's worth).
MOST_FILES = 1000
# Only a guard against a hang: every wait below ends on its event (a process
# ending, a bus name appearing, a window or a log line showing up), however
# slowly a loaded machine gets there. A launch that hands a link over is the
# slowest of them: without a known desktop, xdg-open is a shell script that
# starts some fifty processes and then runs the handler (here a second start of
# the application) before it returns. CMake gives each case a budget above this.
GUARD = 240
PROCS = []


def start(args, env, **kw):
    # A group of its own, so that what it starts in turn (xdg-open's chain, a
    # second start of the application) is stopped with it.
    proc = subprocess.Popen(args, env=env, start_new_session=True, **kw)
    PROCS.append(proc)
    return proc


def stop(proc):
    """Ends the process we started and whatever is left of its group."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def launch(args, env, **kw):
    """Runs a launch to its end, like subprocess.run with capture; a launch
    still running after GUARD seconds fails the test with what it printed."""
    proc = start(args, env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    try:
        out, err = proc.communicate(timeout=GUARD)
    except subprocess.TimeoutExpired:
        stop(proc)
        out, err = proc.communicate()
        raise AssertionError("%s still running after %d s\nstdout: %s\nstderr: %s"
                             % (args, GUARD, out, err))
    return subprocess.CompletedProcess(args, proc.returncode, out, err)


def wait_for(check, seconds=GUARD, alive=None):
    """Polls `check` until it holds; gives up early once the process `alive`
    has ended."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value or (alive is not None and alive.poll() is not None):
            return value
        time.sleep(0.2)
    return check()


class Desktop:
    """A home of its own, a session bus and the mock notification server."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="quorveline-links-")
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"):
            env.pop(name, None)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.home + "/data",
            "XDG_STATE_HOME": self.home + "/state",
            "XDG_CONFIG_HOME": self.home + "/config",
            "XDG_CACHE_HOME": self.home + "/cache",
            "XDG_RUNTIME_DIR": self.home + "/run",
            "XDG_DATA_DIRS": self.home + "/data:/usr/share",
            "QT_QPA_PLATFORM": "xcb",
            # The texts below are the Portuguese ones: the app follows the
            # desktop's language.
            "LANG": "pt_BR.UTF-8",
            "LANGUAGE": "pt_BR",
        })
        for d in ("data/applications", "state", "config", "cache", "run"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        os.chmod(self.home + "/run", 0o700)
        self.env = env
        bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                     "--address=unix:path=" + self.home + "/run/bus"],
                    env, stdout=subprocess.PIPE, text=True)
        self.bus = bus
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.mock = start(["/usr/bin/python3", "-m", "dbusmock", "--template",
                           "notification_daemon", "-p",
                           '{"capabilities": "actions body body-markup"}'],
                          env, stdout=subprocess.DEVNULL)
        assert self.wait_for_name("org.freedesktop.Notifications", self.mock), \
            "the mock notification server did not start"
        self.app = None

    def wait_for_name(self, name, owner):
        """Waits for `name` on the session bus while `owner` runs (the bus
        tells us when it appears; the short rounds only notice an end)."""
        deadline = time.monotonic() + GUARD
        while time.monotonic() < deadline and owner.poll() is None:
            if subprocess.run(["gdbus", "wait", "--session", "--timeout", "5", name],
                              env=self.env, capture_output=True).returncode == 0:
                return True
        return False

    def handler(self, name, exec_line):
        path = os.path.join(self.home, "data/applications", name)
        with open(path, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stub\nExec=%s\n"
                    "MimeType=x-scheme-handler/quorveline;\n" % exec_line)
        subprocess.run(["xdg-mime", "default", name, "x-scheme-handler/quorveline"],
                       env=self.env, check=True)

    def start_app(self):
        self.app = start([APP], self.env)
        if not self.wait_for_name("dev.quorveline.mac", self.app):
            raise AssertionError("the application %s its bus name\n%s" % (
                "ended (status %s) before owning" % self.app.returncode
                if self.app.poll() is not None else "did not own in %d s" % GUARD, self.log()))

    def log(self):
        try:
            with open(self.home + "/state/Quorveline/Quorveline.log", encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def prompt(self, title=TITLE):
        out = subprocess.run(["xdotool", "search", "--name", title], env=self.env,
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def geometry(self, window):
        """(x, y, width, height) of a window, or of the screen for "root"."""
        args = ["xwininfo", "-root"] if window == "root" else ["xwininfo", "-id", window]
        out = subprocess.run(args, env=self.env, capture_output=True, text=True).stdout
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                "Width", "Height"))

    def rss(self):
        with open("/proc/%d/status" % self.app.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def send_paths(self, paths):
        """EnviarPeloQuorveline with one argument per path; a bigger stack
        lets busctl take a hundred thousand of them."""
        def big_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (256 << 20, 256 << 20))
        return subprocess.run(
            ["busctl", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"],
             "--timeout=%d" % GUARD, "call",
             "dev.quorveline.mac", "/dev/quorveline/mac", "dev.quorveline.mac",
             "EnviarPeloQuorveline", "as", str(len(paths))] + paths,
            env=self.env, capture_output=True, text=True, timeout=GUARD, preexec_fn=big_stack)

    def screenshot(self, name):
        """The whole screen into $QUORVELINE_SHOTS, when a folder is named there."""
        folder = os.environ.get("QUORVELINE_SHOTS")
        if folder:
            subprocess.run(["import", "-window", "root", os.path.join(folder, name)],
                           env=self.env, check=True)

    def escape(self, window):
        # No window manager here: focus the prompt by hand, then type.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, check=True,
                       timeout=GUARD)
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True, timeout=GUARD)

    def envio(self):
        return os.path.join(self.home, "run/quorveline/envio")

    def close(self):
        for proc in reversed(PROCS):
            stop(proc)
        PROCS.clear()
        shutil.rmtree(self.home, ignore_errors=True)


class LinksAndHandOff(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.files = os.path.join(self.desk.home, "files")
        os.makedirs(os.path.join(self.files, "dir"))
        for name in ("a b.txt", "c?&.txt"):
            with open(os.path.join(self.files, name), "w") as f:
                f.write("x")

    def tearDown(self):
        self.desk.close()

    def share(self):
        return launch([SHARE, "a b.txt", "c?&.txt", "dir/"], self.desk.env, cwd=self.files)

    def test_share_tool_hands_a_list_to_a_stub_handler(self):
        seen = os.path.join(self.desk.home, "seen")
        stub = os.path.join(self.desk.home, "stub.sh")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\nprintf %%s "$1" > %s\n' % seen)
        os.chmod(stub, 0o755)
        self.desk.handler("stub.desktop", stub + " %u")
        result = self.share()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        link = wait_for(lambda: os.path.exists(seen) and open(seen).read())
        parsed = urllib.parse.urlsplit(link)
        self.assertEqual((parsed.scheme, parsed.netloc), ("quorveline", "send"))
        lista = urllib.parse.parse_qs(parsed.query)["lista"][0]
        self.assertEqual(os.path.dirname(lista), self.desk.envio())
        self.assertEqual(os.stat(lista).st_mode & 0o777, 0o600)
        with open(lista) as f:
            self.assertEqual(json.load(f), [os.path.join(self.files, n)
                                            for n in ("a b.txt", "c?&.txt", "dir")])

    def test_the_app_reads_the_list_asks_and_escape_stages_nothing(self):
        self.desk.start_app()
        self.desk.handler("quorveline.desktop", APP + " %u")
        result = self.share()
        self.assertEqual(result.returncode, 0, result.stderr)
        window = wait_for(self.desk.prompt)
        self.assertIsNotNone(window, self.desk.log())
        self.assertEqual(os.listdir(self.desk.envio()), [], "the list is deleted")
        self.desk.escape(window)
        self.assertTrue(wait_for(lambda: self.desk.prompt() is None))
        self.assertNotIn("arquivos para enviar", self.desk.log())

    def test_forged_lists_leave_their_targets_intact(self):
        self.desk.start_app()
        os.makedirs(self.desk.envio(), exist_ok=True)
        precious = os.path.join(self.desk.home, "precioso.json")
        with open(precious, "w") as f:
            f.write(json.dumps([os.path.join(self.files, "a b.txt")]))
        name = "envio-0F8B2C51-1D3A-4C1B-9E57-3B1A2C3D4E5F.json"
        outside = os.path.join(self.desk.home, name)
        shutil.copy(precious, outside)
        link = os.path.join(self.desk.envio(), name)
        os.symlink(precious, link)
        wrong = os.path.join(self.desk.envio(), "lista.json")
        shutil.copy(precious, wrong)
        folder = os.path.join(self.desk.envio(),
                              "envio-1F8B2C51-1D3A-4C1B-9E57-3B1A2C3D4E5F.json")
        os.mkdir(folder)
        links = ["quorveline://send?lista=" + urllib.parse.quote(p)
                 for p in (outside, link, wrong, folder)]
        self.assertEqual(launch([APP] + links, self.desk.env).returncode, 0)
        self.assertTrue(wait_for(lambda: self.desk.log().count("lista de envio recusada") == 4),
                        self.desk.log())
        for path in (precious, outside, link, wrong, folder):
            self.assertTrue(os.path.lexists(path), path)
        self.assertIsNone(self.desk.prompt())

    def test_the_session_bus_service_refuses_an_empty_list_and_asks_for_files(self):
        self.desk.start_app()
        call = ["gdbus", "call", "--session", "--timeout", str(GUARD), "--dest",
                "dev.quorveline.mac", "--object-path",
                "/dev/quorveline/mac", "--method", "dev.quorveline.mac.EnviarPeloQuorveline"]
        empty = subprocess.run(call + ["[]"], env=self.desk.env, capture_output=True, text=True)
        self.assertNotEqual(empty.returncode, 0)
        self.assertIn("Nenhum arquivo foi recebido.", empty.stderr)
        uris = ["file://" + urllib.parse.quote(os.path.join(self.files, n))
                for n in ("a b.txt", "c?&.txt")]
        two = subprocess.run(call + [json.dumps(uris).replace('"', "'")], env=self.desk.env,
                             capture_output=True, text=True)
        self.assertEqual(two.returncode, 0, two.stderr)
        self.assertIsNotNone(wait_for(self.desk.prompt))

    def assert_inside_screen(self, window):
        sx, sy, sw, sh = self.desk.geometry("root")
        x, y, w, h = self.desk.geometry(window)
        self.assertTrue(sx <= x and sy <= y and x + w <= sx + sw and y + h <= sy + sh,
                        ((x, y, w, h), (sx, sy, sw, sh)))

    def test_a_huge_hand_over_is_refused_in_a_window_inside_the_screen(self):
        self.desk.start_app()
        # The first reading once the start-up is over.
        self.assertTrue(wait_for(lambda: "credencial TLS via" in self.desk.log(),
                                 alive=self.desk.app), self.desk.log())
        before = self.desk.rss()
        # Short names: the kernel caps a command line at 6 MiB whatever the stack.
        paths = ["/q/%d" % i for i in range(100000)]
        result = self.desk.send_paths(paths)
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stderr, "(São|That is) 100000 ")
        window = wait_for(lambda: self.desk.prompt(REFUSAL_TITLE))
        self.assertIsNotNone(window, self.desk.log())
        self.assertIsNone(self.desk.prompt(), "nothing is asked")
        self.assert_inside_screen(window)
        self.assertLess(self.desk.rss() - before, 64 << 20)
        self.assertIn("entrega recusada: 100000 arquivos, o máximo é 1000", self.desk.log())
        self.desk.screenshot("entrega-recusada-100000.png")
        self.desk.escape(window)
        self.assertTrue(wait_for(lambda: self.desk.prompt(REFUSAL_TITLE) is None))
        self.assertLess(self.desk.rss() - before, 64 << 20)
        self.assertNotIn("arquivos para enviar", self.desk.log())

    def test_the_largest_hand_over_asks_in_a_window_inside_the_screen(self):
        self.desk.start_app()
        many = os.path.join(self.files, "muitos")
        os.makedirs(many)
        paths = []
        for i in range(MOST_FILES):
            paths.append(os.path.join(many, "arquivo-%04d.txt" % i))
            with open(paths[-1], "w") as f:
                f.write("x")
        result = self.desk.send_paths(paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        window = wait_for(self.desk.prompt)
        self.assertIsNotNone(window, self.desk.log())
        self.assert_inside_screen(window)
        self.desk.screenshot("entrega-de-1000-arquivos.png")
        self.desk.escape(window)
        self.assertTrue(wait_for(lambda: self.desk.prompt() is None))
        self.assertNotIn("arquivos para enviar", self.desk.log())

        # One more than that is refused.
        result = self.desk.send_paths(paths + [os.path.join(self.files, "a b.txt")])
        self.assertNotEqual(result.returncode, 0)
        self.assertIsNotNone(wait_for(lambda: self.desk.prompt(REFUSAL_TITLE)))

    def test_a_link_clipboard_send_without_devices_posts_its_notice(self):
        self.desk.start_app()
        self.assertEqual(launch([APP, "quorveline://clipboard"], self.desk.env).returncode, 0)
        calls = lambda: subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
             "--object-path", "/org/freedesktop/Notifications", "--method",
             "org.freedesktop.DBus.Mock.GetCalls"], env=self.desk.env, capture_output=True,
            text=True).stdout
        self.assertTrue(wait_for(lambda: "Nenhum aparelho conectado" in calls()), calls())
        self.assertIn("Área de transferência", calls())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
