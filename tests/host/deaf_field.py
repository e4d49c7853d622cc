#!/usr/bin/python3
# A GTK window whose entry swallows every key press before the entry sees it, the way some
# programs ignore synthetic keys: a paste never lands, yet the entry's text stays readable over
# AT-SPI like any other. Start: deaf_field.py TITLE TEXT (the entry's text at the start). Prints
# {"text": ...} after every change of the text and "ready" once mapped.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, text = sys.argv[1], sys.argv[2]
window = Gtk.Window(title=title)
window.set_default_size(520, 160)
window.move(160, 360)
entry = Gtk.Entry()
entry.set_text(text)
entry.connect("changed", lambda e: print(json.dumps({"text": e.get_text()}), flush=True))
entry.connect("key-press-event", lambda *_: True)
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
entry.grab_focus()
Gtk.main()
