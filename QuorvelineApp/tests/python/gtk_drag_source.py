#!/usr/bin/python3
"""A GTK 3 window at the top left corner of the screen that offers the paths
given on the command line as a text/uri-list drag, for a test to drag it with
xdotool onto a window of ours. Prints "ready" once mapped, then one line when
the drag ends: "drag-end" after a drop was taken, "drag-failed <result>" when
it was refused. Exits after that line, or after 30 seconds.

Usage: gtk_drag_source.py PATH...
"""

import sys
from urllib.parse import quote

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

URIS = ["file://" + quote(path) for path in sys.argv[1:]]
SIZE = 120


def say(text):
    print(text, flush=True)


def main():
    window = Gtk.Window(title="origem")
    window.set_decorated(False)
    window.set_default_size(SIZE, SIZE)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="arraste"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                        [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    failed = []

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(URIS)

    def drag_failed(_widget, _context, result):
        failed.append(True)
        say("drag-failed %s" % result.value_nick)
        GLib.idle_add(Gtk.main_quit)
        return True

    def drag_end(_widget, _context):
        if not failed:
            say("drag-end")
            GLib.idle_add(Gtk.main_quit)

    box.connect("drag-data-get", data_get)
    box.connect("drag-failed", drag_failed)
    box.connect("drag-end", drag_end)
    window.connect("map-event", lambda *_: say("ready"))
    window.show_all()
    GLib.timeout_add_seconds(30, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
