#!/usr/bin/env bash
# The first start on GNOME Shell, before Voxlet's Shell extension is there: the host puts the
# extension in place for the user and turns it on in the shell's settings, says to log out and in
# once (on its standard error and in a notification; with every extension turned off, to turn
# them on first), and meanwhile runs on X11 (XWayland's part of the desktop; here the run's X
# server). After a new login the shell runs the extension, and the host takes every part of a
# dictation to it with nothing more to ask.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
VX_GNOME_EXTENSION=0 vx_start_gnome
extension=voxlet@northpier.com
installed=$XDG_DATA_HOME/gnome-shell/extensions/$extension

# The notice reaches the user as a notification, which the shell takes (org.gtk.Notifications)
# for a program it knows by its desktop entry.
cp "$VOXLET_ROOT/packaging/com.northpier.voxlet.desktop" "$XDG_DATA_HOME/applications/"
vx_spawn notifications dbus-monitor --session "interface='org.gtk.Notifications',member='AddNotification'"
vx_wait 30 grep -q NameAcquired "$VX_TMP/notifications.log" || vx_fail "dbus-monitor did not start"
DISPLAY=$vx_x11_display vx_start_voxlet
grep -q "voxlet: Log out and in once to turn on Voxlet's shortcut" "$VX_TMP/voxlet.log" \
  || vx_fail "the first start did not ask for a new login: $(cat "$VX_TMP/voxlet.log")"
vx_wait 30 grep -q "Log out and in once to turn on Voxlet's shortcut" "$VX_TMP/notifications.log" \
  || vx_fail "no notification asked for a new login: $(cat "$VX_TMP/notifications.log")"
grep -q 'Voxlet uses X11 through XWayland' "$VX_TMP/voxlet.log" || vx_fail "the host did not say it runs on X11 meanwhile"
diff -r "$VOXLET_ROOT/host/platform/wayland/gnome-extension/$extension" "$installed" \
  || vx_fail "the extension put in place differs from the one Voxlet ships"
gsettings get org.gnome.shell enabled-extensions | grep -q "'$extension'" \
  || vx_fail "the extension was not turned on: $(gsettings get org.gnome.shell enabled-extensions)"
kill "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "voxlet did not end"
# With every extension turned off in GNOME's settings, a new login alone would not do.
gsettings set org.gnome.shell disable-user-extensions true
DISPLAY=$vx_x11_display vx_start_voxlet
grep -q "voxlet: Turn on extensions in GNOME's Extensions app, then log out and in once" "$VX_TMP/voxlet.log" \
  || vx_fail "the host did not say that extensions are off: $(cat "$VX_TMP/voxlet.log")"
kill "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "voxlet did not end"
gsettings set org.gnome.shell disable-user-extensions false

vx_gnome_logout
vx_gnome_login
vx_wait 30 vx_gnome_shell_call HeldModifiers || vx_fail "the shell did not start the extension Voxlet put in place"
: >"$VX_OBSERVE"
vx_start_voxlet
grep -q 'voxlet: Wayland: Shortcut: GNOME Shell extension · Paste: GNOME Shell extension' "$VX_TMP/voxlet.log" \
  || vx_fail "after the new login the host did not take its extension: $(cat "$VX_TMP/voxlet.log")"
! grep -q 'Log out and in' "$VX_TMP/voxlet.log" || vx_fail "the host asked for a new login again"
