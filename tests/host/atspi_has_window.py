#!/usr/bin/python3
"""Exits 0 when the accessibility registry lists a window titled argv[1], 1 otherwise.

A window reaches the registry a moment after it maps; cases wait on this instead of a pause.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

title = sys.argv[1]
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None:
        continue
    for j in range(app.get_child_count()):
        window = app.get_child_at_index(j)
        if window is not None and window.get_name() == title:
            sys.exit(0)
sys.exit(1)
