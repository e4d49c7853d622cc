#!/usr/bin/python3
"""Prints the mean brightness (0..1) of a rectangle of KWin's screen: kwin_shot.py X Y W H [PNG].

Asks KWin's screenshot interface (open to any client where KWin runs with
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1) for the area; with PNG, also writes it there.
"""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

x, y, w, h = (int(v) for v in sys.argv[1:5])
read_end, write_end = os.pipe()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
fds = Gio.UnixFDList.new()
fds.append(write_end)
os.close(write_end)
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
    GLib.Variant("(iiuua{sv}h)", (x, y, w, h, {"native-resolution": GLib.Variant("b", True)}, 0)),
    GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
info = reply.unpack()[0]
data = b""
with os.fdopen(read_end, "rb") as pipe:
    while chunk := pipe.read(65536):
        data += chunk
width, height, stride = info["width"], info["height"], info["stride"]
# QImage's 32-bit formats, read as bytes on a little-endian machine: B, G, R, A.
total = 0
for row in range(height):
    line = data[row * stride:row * stride + width * 4]
    total += sum(line[0::4]) + sum(line[1::4]) + sum(line[2::4])
print("%.3f" % (total / (3 * 255 * width * height)))
if len(sys.argv) > 5:
    import subprocess
    subprocess.run(["convert", "-size", "%dx%d" % (stride // 4, height), "-depth", "8", "bgra:-", sys.argv[5]],
                   input=data, check=True)
