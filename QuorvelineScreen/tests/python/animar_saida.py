#!/usr/bin/env python3
"""An X client that keeps part of the screen moving: a window of its own
(override-redirect, so no window manager moves it) repainted 60 times a
second with a different colour and a band that travels, each paint flushed
to the server before the next deadline.

Usage: animar_saida.py X Y WIDTH HEIGHT SECONDS [HZ]
Prints one JSON line at the end: {"paints": N, "late": M} (late: paints that
started more than one period after their deadline).
Talks to libX11 through ctypes: nothing beyond the X library is needed.
"""
import ctypes
import json
import sys
import time

X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XCreateGC.restype = ctypes.c_void_p
X.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
X.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
X.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                             ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
X.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]
X.XCreateWindow.restype = ctypes.c_ulong


class SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


X.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                            ctypes.POINTER(SetWindowAttributes)]
CW_BACK_PIXEL = 1 << 1
CW_OVERRIDE_REDIRECT = 1 << 9
COPY_FROM_PARENT = 0


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    seconds = float(sys.argv[5])
    hz = float(sys.argv[6]) if len(sys.argv) > 6 else 60.0
    display = X.XOpenDisplay(None)
    if not display:
        print(json.dumps({"error": "no display"}))
        return 1
    attributes = SetWindowAttributes(background_pixel=0, override_redirect=1)
    window = X.XCreateWindow(display, X.XDefaultRootWindow(display), x, y, width, height, 0,
                             COPY_FROM_PARENT, 1, None, CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT,
                             ctypes.byref(attributes))
    X.XMapRaised(display, window)
    gc = X.XCreateGC(display, window, 0, None)
    X.XSync(display, 0)
    period = 1.0 / hz
    start = time.monotonic()
    paints = late = 0
    band = max(8, width // 10)
    while True:
        deadline = start + paints * period
        now = time.monotonic()
        if deadline - start >= seconds:
            break
        if now < deadline:
            time.sleep(deadline - now)
        elif now - deadline > period:
            late += 1
        X.XSetForeground(display, gc, (paints * 0x10305) & 0xFFFFFF)
        X.XFillRectangle(display, window, gc, 0, 0, width, height)
        X.XSetForeground(display, gc, 0xFFFFFF ^ ((paints * 0x10305) & 0xFFFFFF))
        X.XFillRectangle(display, window, gc, (paints * 7) % max(1, width - band), 0, band,
                         height)
        X.XSync(display, 0)
        paints += 1
    X.XFreeGC(display, gc)
    X.XDestroyWindow(display, window)
    X.XCloseDisplay(display)
    print(json.dumps({"paints": paints, "late": late}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
