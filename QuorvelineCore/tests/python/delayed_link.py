"""A slow network made beneath TCP: a network namespace of its own (the far
side) joined to the one this starts in (the near side) by a pair of TUN
devices, every packet held `delay_ms` / 2 each way before it goes on. The
kernel of either side sees the round trip in its own measure (TCP_INFO),
as over a real slow link.

  delayed_link.py --delay-ms 1500 [-- command ...]

Prints one line of JSON once the link is up: {"pid": P, "near": A, "far": B}
(the far side's namespace is /proc/P/ns/net; the near side answers at A, the
far side's address is B). With a command, runs it in the far namespace with
QUORVELINE_NEAR_ADDRESS set and ends with it; without one, serves until its
standard input closes. Needs CAP_NET_ADMIN and CAP_SYS_ADMIN (root)."""
import ctypes
import fcntl
import heapq
import json
import os
import select
import struct
import subprocess
import sys
import time

CLONE_NEWNET = 0x40000000
TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000

_libc = ctypes.CDLL(None, use_errno=True)


def setns(path):
    """Moves the calling thread into the network namespace at `path`."""
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + path)
    finally:
        os.close(fd)


def socket_in(ns_pid, *args):
    """A socket made in the far namespace of the link served by `ns_pid`;
    the calling thread comes back to its own namespace after."""
    import socket
    home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    try:
        setns("/proc/%d/ns/net" % ns_pid)
        try:
            return socket.socket(*args)
        finally:
            if _libc.setns(home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(home)


def _tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH22x", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def _ip(*args):
    subprocess.run(("ip",) + args, check=True, stdout=subprocess.DEVNULL)


def main():
    args = sys.argv[1:]
    command = []
    if "--" in args:
        command = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    delay = float(args[args.index("--delay-ms") + 1]) / 1000 if "--delay-ms" in args else 1.5

    # A /30 of its own for each link, from the process id.
    n = os.getpid() % 16384
    base = "10.124.%d.%d" % (n >> 6, (n & 63) << 2)
    prefix = base.rsplit(".", 1)[0]
    last = int(base.rsplit(".", 1)[1])
    near, far = "%s.%d" % (prefix, last + 1), "%s.%d" % (prefix, last + 2)
    name = "qvd%d" % n

    near_fd = _tun(name + "n")
    _ip("addr", "add", near + "/30", "dev", name + "n")
    _ip("link", "set", name + "n", "up")
    if _libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare")
    far_fd = _tun(name + "f")
    _ip("link", "set", "lo", "up")
    _ip("addr", "add", far + "/30", "dev", name + "f")
    _ip("link", "set", name + "f", "up")

    print(json.dumps({"pid": os.getpid(), "near": near, "far": far}), flush=True)
    child = None
    if command:
        child = subprocess.Popen(command, env=dict(os.environ, QUORVELINE_NEAR_ADDRESS=near))

    other = {near_fd: far_fd, far_fd: near_fd}
    held = []  # (due, serial, to, packet)
    serial = 0
    watched = [near_fd, far_fd] + ([] if command else [sys.stdin.fileno()])
    while True:
        if child is not None and child.poll() is not None:
            return child.returncode
        now = time.monotonic()
        while held and held[0][0] <= now:
            _, _, to, packet = heapq.heappop(held)
            try:
                os.write(to, packet)
            except OSError:
                pass  # a packet lost, as on any network
        timeout = max(0.0, held[0][0] - now) if held else 0.5
        ready, _, _ = select.select(watched, [], [], min(timeout, 0.5))
        for fd in ready:
            if fd not in other:
                if not os.read(fd, 4096):
                    return 0
                continue
            while True:
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                serial += 1
                heapq.heappush(held, (time.monotonic() + delay / 2, serial, other[fd], packet))


if __name__ == "__main__":
    sys.exit(main())
