#!/usr/bin/python3
"""Prints the name of the application whose window the accessibility registry marks active (the
focused one), for the cases that cannot ask the compositor; exits 1 when no window is."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None:
        continue
    for j in range(app.get_child_count()):
        window = app.get_child_at_index(j)
        if window is not None and window.get_state_set().contains(Atspi.StateType.ACTIVE):
            print(app.get_name())
            sys.exit(0)
sys.exit(1)
