#!/usr/bin/env bash
# Wayland: without an X11 display start-up says that Voxlet needs an X11 session (or XWayland)
# and leaves non-zero; with XWayland's DISPLAY beside WAYLAND_DISPLAY the host runs on GDK's X11
# backend (its web processes inherit the choice), and the chord works.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

for wayland in wayland-0 ""; do
  code=0
  env -u DISPLAY ${wayland:+WAYLAND_DISPLAY=$wayland} timeout 60 "$BUILD/voxlet" >"$VX_TMP/no-x11.log" 2>&1 || code=$?
  [ "$code" != 0 ] && [ "$code" != 124 ] || vx_fail "start-up without DISPLAY (WAYLAND_DISPLAY=$wayland) did not fail (code $code)"
  grep -q 'voxlet: fatal: .*needs an X11 session (or XWayland)' "$VX_TMP/no-x11.log" \
    || vx_fail "no hint about X11 (WAYLAND_DISPLAY=$wayland): $(cat "$VX_TMP/no-x11.log")"
  echo "WAYLAND_DISPLAY=$wayland: $(head -1 "$VX_TMP/no-x11.log")"
done

# An X display that cannot be opened gets the same hint, naming the display.
code=0
DISPLAY=:97 timeout 60 "$BUILD/voxlet" >"$VX_TMP/bad-display.log" 2>&1 || code=$?
[ "$code" != 0 ] && [ "$code" != 124 ] || vx_fail "start-up on a display that is not there did not fail (code $code)"
grep -q 'voxlet: fatal: the X11 display :97 could not be opened' "$VX_TMP/bad-display.log" \
  || vx_fail "no clear message: $(cat "$VX_TMP/bad-display.log")"

# The Wayland socket named here does not exist; GDK must not even look for it.
export WAYLAND_DISPLAY=wayland-voxlet-test VX_QUIET_CONSOLE=1
vx_start_voxlet
backend=
for child in $(pgrep -P "$VX_PID"); do
  backend=$(tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | grep '^GDK_BACKEND=' || true)
  [ -n "$backend" ] && break
done
[ "$backend" = GDK_BACKEND=x11 ] || vx_fail "the host did not choose GDK's X11 backend: '${backend}'"
vx_start_pad Notes
xdotool key ctrl+shift+space
vx_wait 30 vx_has 'r.window === "main" && r.event === "ptt-release"' || vx_fail "the chord did not work under WAYLAND_DISPLAY"
