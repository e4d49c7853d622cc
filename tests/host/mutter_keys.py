#!/usr/bin/env python3
"""The keyboard and pointer of a headless GNOME Shell, for the host cases: one session of
mutter's remote-desktop D-Bus API (org.gnome.Mutter.RemoteDesktop, which needs no consent) kept
for as long as standard input is open. Reads the lines tests/host/wl_keys.cpp reads,
    down KEY / up KEY / tap KEY      KEY: ctrl shift alt super space return insert backspace a..z
    click X Y                        a left click at X,Y of the 1280x720 monitor
and one more,
    shot FILE                        a screenshot of the whole monitor into FILE (PNG)
and answers "ok" once mutter has taken each; "ready" once the session is up."""
import os
import sys
import time

from gi.repository import Gio, GLib

CODES = {'ctrl': 29, 'shift': 42, 'alt': 56, 'super': 125, 'space': 57, 'return': 28, 'insert': 110, 'backspace': 14}
CODES.update(zip('qwertyuiop', range(16, 26)))
CODES.update(zip('asdfghjkl', range(30, 39)))
CODES.update(zip('zxcvbnm', range(44, 51)))

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync('org.gnome.Mutter.RemoteDesktop', path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000)


session = call('/org/gnome/Mutter/RemoteDesktop', 'org.gnome.Mutter.RemoteDesktop', 'CreateSession',
               reply='(o)').unpack()[0]
SESSION = 'org.gnome.Mutter.RemoteDesktop.Session'
call(session, SESSION, 'Start')


def key(code, down):
    call(session, SESSION, 'NotifyKeyboardKeycode', GLib.Variant('(ub)', (code, down)))


def move(dx, dy):
    call(session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (dx, dy)))


WIDTH, HEIGHT = 1280, 720


def click(x, y):
    # Absolute motion needs a screen-cast stream: the pointer goes to the bottom-right corner
    # (never the top-left one, the hot corner that opens the overview) and from there to X,Y.
    move(2 * WIDTH, 2 * HEIGHT)
    move(x - (WIDTH - 1), y - (HEIGHT - 1))
    call(session, SESSION, 'NotifyPointerButton', GLib.Variant('(ib)', (0x110, True)))
    call(session, SESSION, 'NotifyPointerButton', GLib.Variant('(ib)', (0x110, False)))


def shot(path):
    # The shell takes screenshots only for callers that own a name it trusts; org.gnome.Screenshot
    # is free in a test session. It trusts the owner once it has seen the name change hands.
    bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                  GLib.Variant('(su)', ('org.gnome.Screenshot', 4)), None, Gio.DBusCallFlags.NONE, 10000)
    deadline = time.monotonic() + 30
    while True:
        try:
            bus.call_sync('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot', 'org.gnome.Shell.Screenshot',
                          'Screenshot', GLib.Variant('(bbs)', (False, False, os.path.abspath(path))),
                          GLib.VariantType('(bs)'), Gio.DBusCallFlags.NONE, 10000)
            return
        except GLib.Error:
            if time.monotonic() > deadline:
                raise
            GLib.MainContext.default().iteration(False)
            time.sleep(0.05)


# The first event of each kind in a fresh session does not arrive: spend them on a Shift tap and
# a move nobody sees.
key(CODES['shift'], True)
key(CODES['shift'], False)
move(1, 1)
print('ready', flush=True)

for line in sys.stdin:
    words = line.split()
    if len(words) == 3 and words[0] == 'click':
        click(float(words[1]), float(words[2]))
        print('ok', flush=True)
        continue
    if len(words) == 2 and words[0] == 'shot':
        shot(words[1])
        print('ok', flush=True)
        continue
    if len(words) != 2 or words[0] not in ('down', 'up', 'tap') or words[1] not in CODES:
        print(f'error: not understood: {line.strip()}', flush=True)
        continue
    verb, name = words
    for down in ([True, False] if verb == 'tap' else [verb == 'down']):
        key(CODES[name], down)
    print('ok', flush=True)
call(session, SESSION, 'Stop')
