#!/usr/bin/python3
"""Prints the text of the focused element inside the window titled argv[1], as AT-SPI reads it.

For applications whose fields cannot report their own text to a case (a browser's textarea).
Exits 1 when no such window or no focused text element is found.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def focused_text(node, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            text = node.get_text_iface()
            if text is not None:
                return text.get_text(0, text.get_character_count())
        for i in range(node.get_child_count()):
            found = focused_text(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    for j in range(app.get_child_count() if app else 0):
        window = app.get_child_at_index(j)
        if window is not None and window.get_name() == sys.argv[1]:
            found = focused_text(window)
            if found is not None:
                sys.stdout.write(found)
                sys.exit(0)
sys.exit(1)
