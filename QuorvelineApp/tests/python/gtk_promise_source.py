#!/usr/bin/python3
"""A GTK 3 window at the top left corner of the screen that offers a drag of
promised files ("application/x-quorveline-promise") or, with --texto, of
plain text under four text types (GTK lists them in XdndTypeList, which it
writes as the drag enters a drop site: the source's window is one). Prints
"ready" once mapped and "drag-end"/"drag-failed <result>" when the drag ends.

Promised files are written only when the receiver connects to the socket the
drag names and sends its folder. Each FILE argument is one promised file:
  NAME            written at once
  NAME@SECONDS    written after that delay
  NAME/           a folder is made instead of a file
  !NAME           the file fails
Exits after answering every file, or after 30 seconds.

Usage: gtk_promise_source.py [--texto] FILE...
"""

import json
import os
import socket
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

PROMISE = "application/x-quorveline-promise"
TEXT_TYPES = ["text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING"]
SIZE = 120


def say(text):
    print(text, flush=True)


def serve(sock, files):
    conn, _ = sock.accept()
    with conn:
        request = b""
        while not request.endswith(b"\n"):
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        folder = request.decode().strip()
        for entry in files:
            delay = 0.0
            if "@" in entry:
                entry, secs = entry.rsplit("@", 1)
                delay = float(secs)
            time.sleep(delay)
            if entry.startswith("!"):
                conn.sendall(("erro %s não foi escrito\n" % entry[1:]).encode())
            elif entry.endswith("/"):
                os.mkdir(os.path.join(folder, entry[:-1]))
                conn.sendall(("ok %s\n" % entry[:-1]).encode())
            else:
                with open(os.path.join(folder, entry), "w") as out:
                    out.write("conteúdo de %s\n" % entry)
                conn.sendall(("ok %s\n" % entry).encode())
    say("served")


def main():
    args = sys.argv[1:]
    text = "--texto" in args
    files = [a for a in args if a != "--texto"]
    window = Gtk.Window(title="origem")
    window.set_decorated(False)
    window.set_default_size(SIZE, SIZE)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="arraste"))
    window.add(box)
    types = TEXT_TYPES if text else [PROMISE]
    entries = [Gtk.TargetEntry.new(t, 0, i) for i, t in enumerate(types)]
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, entries, Gdk.DragAction.COPY)
    if text:
        # Also a drop site: the drag enters the source's own window as it
        # starts, and GTK then writes XdndTypeList at once.
        box.drag_dest_set(Gtk.DestDefaults.ALL, entries, Gdk.DragAction.COPY)
    path = os.path.join(tempfile.mkdtemp(), "promessa.sock")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.listen(1)
    if not text:
        threading.Thread(target=serve, args=(sock, files), daemon=True).start()
    payload = json.dumps({"soquete": path, "tipos": ["text/plain"] * len(files)})
    failed = []

    def data_get(_widget, _context, selection, _info, _time):
        if text:
            selection.set_text("texto arrastado", -1)
        else:
            selection.set(Gdk.Atom.intern(PROMISE, False), 8, payload.encode())

    def drag_failed(_widget, _context, result):
        failed.append(True)
        say("drag-failed %s" % result.value_nick)
        return True

    def drag_end(_widget, _context):
        if not failed:
            say("drag-end")

    box.connect("drag-data-get", data_get)
    box.connect("drag-failed", drag_failed)
    box.connect("drag-end", drag_end)
    window.connect("map-event", lambda *_: say("ready"))
    window.show_all()
    GLib.timeout_add_seconds(30, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
