#!/usr/bin/python3
# A GTK window with one text widget that prints {"text": ...} after every change of its text, the
# "other application" a round pastes into. Start: watched_field.py KIND TITLE, KIND entry or
# textview, and a third argument "maximized" for a window that fills the screen (where the window
# manager would not). Prints "ready" once mapped.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

kind, title = sys.argv[1], sys.argv[2]
window = Gtk.Window(title=title)
window.set_default_size(520, 160)
window.move(120, 120)
if sys.argv[3:] == ["maximized"]:
    window.maximize()
if kind == "entry":
    widget = Gtk.Entry()
    widget.connect("changed", lambda e: print(json.dumps({"text": e.get_text()}), flush=True))
elif kind == "textview":
    widget = Gtk.TextView()
    widget.get_buffer().connect(
        "changed",
        lambda b: print(json.dumps({"text": b.get_text(b.get_start_iter(), b.get_end_iter(), True)}), flush=True))
else:
    raise SystemExit("unknown kind " + kind)
# A click reaches the field: "clicked" (not a JSON line, so the text's lines stay the last ones).
widget.connect("button-press-event", lambda *_: print("clicked", flush=True) and False)
window.add(widget)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
widget.grab_focus()
Gtk.main()
