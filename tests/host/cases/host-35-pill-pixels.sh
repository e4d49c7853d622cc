#!/usr/bin/env bash
# The pill as the host draws it, pixel for pixel against the same page drawn by Chromium, over a
# plain light desktop where a darker patch or a black box is plain to see. The bars are driven
# through a burst of spectrum frames and come to rest, so the bars' area has been repainted many
# times. Run twice: under the run's compositing manager (the window is see-through), and on a
# private X server without one (the window is cut to the pill; its translucent parts fall on
# black there, as nothing blends them with the desktop).
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1

node "$vx_here/pill_reference.mjs" "$VX_TMP/chromium.png" >"$VX_TMP/chromium.log" 2>&1 \
  || vx_fail "Chromium could not draw the pill"

# The console answers a press with 40 spectrum frames 30 ms apart and then a silent one; its
# microphone never opens, so the round stays in listening and the pill stays up. The overlay
# reports once its bars are back at rest after that.
cat >"$VX_TMP/bars.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  navigator.mediaDevices.getUserMedia = () => new Promise(() => {});
  window.__voxlet.listen('ptt-press', () => {
    let n = 0;
    const timer = setInterval(() => {
      const level = ++n > 40 ? 0 : 0.3 + 0.6 * Math.abs(Math.sin(n));
      window.__voxlet.emit('mic-spectrum', Array.from({ length: 12 }, (_, i) => (level * ((i % 3) + 1)) / 3));
      if (n > 40) clearInterval(timer);
    }, 30);
  });
}
if (window.__voxlet.window.label === 'overlay') {
  let driven = false;
  window.__voxlet.listen('mic-spectrum', (bands) => { if (bands.some((v) => v > 0)) driven = true; });
  setInterval(() => {
    const bars = [...document.querySelectorAll('.bars > i')];
    if (driven && bars.every((b) => getComputedStyle(b).height === '4px')) {
      driven = false;
      window.__voxlet.testReport('bars-rest');
    }
  }, 100);
}
SCRIPT

# A plain light desktop behind the pill.
cat >"$VX_TMP/backdrop.py" <<'PY'
import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk, Gdk
w = Gtk.Window(title="Backdrop"); w.set_decorated(False); w.move(0, 0); w.set_default_size(1280, 800)
w.set_accept_focus(False); w.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(0.85, 0.87, 0.9, 1))
w.connect("map-event", lambda *_: print("ready", flush=True)); w.show_all(); Gtk.main()
PY

# How many pixels of two images differ by more than the fuzz within geometry $3.
differing() {
  convert "$1" -crop "$3" +repage "$VX_TMP/a.png" && convert "$2" -crop "$3" +repage "$VX_TMP/b.png" \
    || vx_fail "cannot crop $3"
  { compare -metric AE -fuzz 4% "$VX_TMP/a.png" "$VX_TMP/b.png" null: 2>&1 || true; } \
    | grep -oE '^[0-9.e+]+' | head -n1 | awk '{printf "%d", $1}'
}

# The screen's 220x104 at the overlay's place ($1 "+x+y") into $2.
grab() { import -window root "$VX_TMP/screen.png" && convert "$VX_TMP/screen.png" -crop "220x104$1" +repage "$2"; }

# $1: a name for the screenshot; $2: what the window's translucent parts fall on ("desktop" or
# "black"). Holds the chord, lets the bars move and rest, and compares.
check_pill() {
  local name=$1 under=$2 place background shot reference
  background=$VX_TMP/$name-background.png shot=$TEST_OUTPUT/pill-$name.png reference=$VX_TMP/$name-reference.png
  import -window root "$VX_TMP/desktop.png" || vx_fail "$name: no screenshot"
  xdotool keydown ctrl+shift+space
  vx_until 60 'test "$(vx_overlay_state | cut -d" " -f3)" = IsViewable' || vx_fail "$name: the pill did not show"
  place=$(vx_overlay_state | awk '{print "+"$1"+"$2}')
  convert "$VX_TMP/desktop.png" -crop "220x104$place" +repage "$background" || vx_fail "$name: cannot crop the desktop"
  vx_wait 60 vx_has 'r.kind === "report" && r.data === "bars-rest"' || vx_fail "$name: the bars did not come to rest"
  if [ "$under" = black ]; then
    convert -size 220x104 xc:black "$VX_TMP/chromium.png" -composite "$reference"
  else
    convert "$background" "$VX_TMP/chromium.png" -composite "$reference"
  fi
  cp "$reference" "$TEST_OUTPUT/pill-$name-chromium.png"
  # Inside the pill: the straight part between its round ends, in from the border, bars included.
  # Beside it: the window's top-left corner, which must show the desktop unchanged. The last
  # frame reaches the screen some time after the page has it (later still through a busy
  # compositing manager), so the screen is taken until it shows the pill at rest or the deadline
  # passes; a pill drawn wrongly stays wrong however long it is given.
  local inside=none corner=none
  pill_matches() {
    grab "$place" "$shot" || return 1
    inside=$(differing "$shot" "$reference" 110x28+55+38)
    corner=$(differing "$shot" "$background" 30x30+0+0)
    [ "$inside" -le 150 ] && [ "$corner" -eq 0 ]
  }
  vx_until 30 pill_matches || true
  xdotool keyup space ctrl shift
  echo "$name: $inside of 3080 pixels inside the pill differ from Chromium's, $corner of 900 in the corner from the desktop"
  [ "$inside" != none ] || vx_fail "$name: no screenshot"
  [ "$inside" -le 150 ] || vx_fail "$name: the pill differs from Chromium's in $inside pixels (see $shot)"
  [ "$corner" -eq 0 ] || vx_fail "$name: the window around the pill hides the desktop ($corner pixels, see $shot)"
}

vx_spawn backdrop /usr/bin/python3 "$VX_TMP/backdrop.py"
vx_wait 30 grep -q ready "$VX_TMP/backdrop.log" || vx_fail "no backdrop"
VX_EXTRA_SCRIPT=$VX_TMP/bars.js vx_start_voxlet
check_pill composited desktop
kill "$VX_PID"
vx_until 30 '! kill -0 "$VX_PID"' || vx_fail "voxlet did not exit"

# A private X server with a window manager and no compositing manager.
exec 5>"$VX_TMP/display"
vx_spawn xvfb Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp
exec 5>&-
vx_wait 30 test -s "$VX_TMP/display" || vx_fail "the private X server did not start"
export DISPLAY=:$(head -n1 "$VX_TMP/display")
vx_wait 30 xprop -root || vx_fail "the private X server does not answer"
# The window manager is started again should it give up early (it once failed to open the
# display on a loaded machine); the wait ends when it has claimed the screen.
wm_pid=
window_manager_up() {
  if [ -z "$wm_pid" ] || ! kill -0 "$wm_pid" 2>/dev/null; then
    vx_spawn openbox openbox
    wm_pid=$VX_LAST_PID
  fi
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}
vx_until 30 window_manager_up || vx_fail "no window manager"
vx_spawn backdrop2 /usr/bin/python3 "$VX_TMP/backdrop.py"
vx_wait 30 grep -q ready "$VX_TMP/backdrop2.log" || vx_fail "no backdrop"
: >"$VX_OBSERVE"
VX_EXTRA_SCRIPT=$VX_TMP/bars.js vx_start_voxlet
check_pill uncomposited black
