#!/usr/bin/python3
# A plain GTK window with a text view, the "other application" the chord is pressed in. Its
# WM_CLASS is VoxletTestPad so a desktop entry can give it a name. Prints "ready" once mapped.
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk

GLib.set_prgname("voxlet-test-pad")
Gdk.set_program_class("VoxletTestPad")
window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Pad")
window.set_default_size(500, 300)
window.move(100, 100)
view = Gtk.TextView()
window.add(view)
window.connect("destroy", Gtk.main_quit)

def mapped(*_):
    print("ready", flush=True)

window.connect("map-event", mapped)
window.show_all()
view.grab_focus()
Gtk.main()
