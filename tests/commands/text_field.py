#!/usr/bin/python3
"""A GTK window with one focused widget, driven over stdin/stdout with one JSON object a line.

With FIELD_NOTIFY=1 every change of the text is also announced at once as
{"changed": LENGTH, "at": CLOCK_MONOTONIC nanoseconds} (for the benchmark).

Used by the host command tests as the application that receives pastes and whose field the
field watch reads. Start: text_field.py KIND [TITLE], where KIND is entry, textview or button;
the initial text comes from the environment variable FIELD_TEXT (so any character fits).
Prints {"ready": true} once the window is active and the widget has the focus. Requests:
{"op": "text"} -> {"text": ...}; {"op": "clipboard"} -> {"clipboard": ... or null};
{"op": "set", "text": ...} -> {"ok": true}; {"op": "focus"} -> {"ok": true}; {"op": "quit"}.
"""
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

kind = sys.argv[1]
title = sys.argv[2] if len(sys.argv) > 2 else "voxlet test field"
initial = os.environ.get("FIELD_TEXT", "")

window = Gtk.Window(title=title)
window.set_default_size(600, 300)
if kind == "entry":
    widget = Gtk.Entry()
    widget.set_text(initial)
elif kind == "textview":
    widget = Gtk.TextView()
    widget.get_buffer().set_text(initial)
elif kind == "button":
    widget = Gtk.Button(label=initial or "Press me")
else:
    raise SystemExit("unknown kind " + kind)
# A scrolled window keeps a long document from growing the window past what X allows.
scroller = Gtk.ScrolledWindow()
scroller.add(widget)
window.add(scroller)
window.connect("destroy", Gtk.main_quit)
notify = os.environ.get("FIELD_NOTIFY") == "1"


def reply(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def current_text():
    if kind == "entry":
        return widget.get_text()
    if kind == "textview":
        buf = widget.get_buffer()
        return buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
    return widget.get_label()


announced = False


def check_ready(*_):
    global announced
    if not announced and window.is_active() and widget.has_focus():
        announced = True
        reply({"ready": True})
    return not announced


def on_request(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    request = json.loads(line)
    op = request["op"]
    if op == "text":
        reply({"text": current_text()})
    elif op == "set":
        if kind == "entry":
            widget.set_text(request["text"])
        elif kind == "textview":
            widget.get_buffer().set_text(request["text"])
        reply({"ok": True})
    elif op == "clipboard":
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        clipboard.request_text(lambda _c, text: reply({"clipboard": text}))
    elif op == "focus":
        window.present()
        widget.grab_focus()
        reply({"ok": True})
    elif op == "quit":
        Gtk.main_quit()
        return False
    return True


def on_changed(*_):
    reply({"changed": len(current_text()), "at": time.monotonic_ns()})


if notify and kind == "entry":
    widget.connect("changed", on_changed)
elif notify and kind == "textview":
    widget.get_buffer().connect("changed", on_changed)

GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_request)
window.show_all()
widget.grab_focus()
window.present()
GLib.timeout_add(20, check_ready)
Gtk.main()
