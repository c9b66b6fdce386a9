#!/usr/bin/python3
"""The about window names every library family the shipped programs link.

Reads the shared libraries each built program needs (readelf's NEEDED entries,
the link line as the loader sees it), sorts them into families, and checks that
each family is a row of AboutView::dependencies() in about/about_view.cpp, the
list the window shows verbatim. A library no family claims fails the check too,
so a new dependency cannot slip in without its row.

usage: about_libraries_check.py ABOUT_VIEW_CPP PROGRAM...
"""

import re
import subprocess
import sys

# Library file name prefix -> the row that names its family.
FAMILIES = [
    (r"libQt6", "Qt"),
    (r"libssl\.|libcrypto\.", "OpenSSL"),
    (r"libicu", "ICU"),
    (r"libavahi-", "Avahi"),
    (r"libqrencode\.", "libqrencode"),
    (r"libsystemd\.", "libsystemd"),
    (r"libcurl", "libcurl"),
    (r"libx264\.", "x264"),
    (r"libavcodec\.|libswscale\.|libavutil\.|libavformat\.", "FFmpeg"),
    (r"libgst", "GStreamer"),
    (r"libnice\.", "libnice"),
    (r"libglib-|libgobject-|libgio-|libgmodule-", "GLib"),
    (r"libusb-1\.0\.", "libusb"),
    (r"libprotobuf", "protobuf"),
    (r"libpipewire-|libspa-", "PipeWire"),
    (r"libcairo\.", "cairo"),
    (r"libyuv\.", "libyuv"),
    (r"libturbojpeg\.|libjpeg\.", "libjpeg-turbo"),
    (r"libpng", "libpng"),
    (r"libX|libxcb|libxcvt\.", "X11 / XCB"),
    (r"libc\.|libm\.|libstdc\+\+\.|libgcc_s\.|ld-linux|libpthread\.|libdl\.|librt\.",
     "C/C++ runtime"),
]

# {"name", "licence"} or {"name", "licence", QT_TRANSLATE_NOOP("AboutView", "note")}
ROW = re.compile(r'\{"([^"]+)",\s*"([^"]*)"'
                 r'(?:,\s*QT_TRANSLATE_NOOP\(\s*"AboutView",\s*"([^"]*)"\))?\s*\}')


def about_rows(path):
    source = open(path, encoding="utf-8").read()
    start = source.index("AboutView::dependencies()")
    body = source[start:source.index("return rows;", start)]
    return {name: " · ".join(filter(None, (licence, note)))
            for name, licence, note in ROW.findall(body)}


def needed(program):
    out = subprocess.run(["readelf", "-d", "--wide", program], check=True,
                         capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def family(soname):
    for pattern, name in FAMILIES:
        if re.match(pattern, soname):
            return name
    return None


def main():
    rows = about_rows(sys.argv[1])
    faults = []
    seen = set()
    for program in sys.argv[2:]:
        libraries = needed(program)
        if not libraries:
            faults.append(f"{program}: no shared libraries read")
        for soname in libraries:
            name = family(soname)
            if name is None:
                faults.append(f"{program}: {soname} belongs to no known family; "
                              "add its row to the about window and its family here")
            elif name not in rows:
                faults.append(f"{program}: links {soname}, but the about window has no "
                              f"row {name!r}")
            seen.add(name)
    # The program as a whole is bound by x264's licence: its row says so.
    x264 = rows.get("x264", "")
    if "x264" in seen and not ("GPL 2.0 or later" in x264 and "distribuído sob a GPL" in x264):
        faults.append(f"the x264 row does not say how its licence binds the program: {x264!r}")
    for fault in faults:
        print(fault)
    print(f"{len(sys.argv) - 2} programs, families linked: {sorted(n for n in seen if n)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
