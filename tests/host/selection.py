#!/usr/bin/python3
# The PRIMARY selection, as a user's own selection and as a reader sees it.
#   selection.py hold TEXT   owns PRIMARY with TEXT, prints "ready", and keeps serving it
#   selection.py read        prints PRIMARY's text (nothing when it has none) and exits
#   selection.py read CLIPBOARD   the same for the CLIPBOARD selection
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

primary = Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY)
if sys.argv[1:] == ["read", "CLIPBOARD"]:
    sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")
elif sys.argv[1] == "hold":
    primary.set_text(sys.argv[2], -1)
    GLib.idle_add(lambda: print("ready", flush=True))
    Gtk.main()
elif sys.argv[1] == "read":
    sys.stdout.write(primary.wait_for_text() or "")
else:
    raise SystemExit("unknown command " + sys.argv[1])
