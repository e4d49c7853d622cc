#!/usr/bin/env bash
# Push-to-talk end to end: the chord held in another application reaches the pages as one
# ptt-press with that application's name and one ptt-release when Space comes up; the overlay
# shows at the bottom centre without taking the focus, and hides after the round's flow-idle.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1  # the console must not show main (and take the focus) by itself here

cat >"$XDG_DATA_HOME/applications/voxlet-test-pad.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Test Pad
Exec=/bin/true
StartupWMClass=VoxletTestPad
ENTRY
# The console answers each release with flow-idle 100 ms later, as a finished round does.
cat >"$VX_TMP/round.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main')
  window.__voxlet.listen('ptt-release', () => setTimeout(() => window.__voxlet.emit('flow-idle', { ms: 100 }), 100));
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/round.js vx_start_voxlet
vx_start_pad Notes
pad=$VX_PAD_WINDOW

seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }

# Hold the chord for two seconds (the server repeats the held Space), let go of Ctrl and Shift
# first, then of Space.
# The console page may end its round at once (it has no microphone here), so the overlay is
# looked at straight after the press, before any flow-idle could hide it.
xdotool keydown ctrl+shift+space
vx_until 1 'test "$(vx_overlay_state)" = "530 632 IsViewable"' || vx_fail "overlay not shown at (530, 632): $(vx_overlay_state)"
vx_until 3 'test "$(seen main ptt-press)" = 1' || vx_fail "no ptt-press"
[ "$(xdotool getactivewindow)" = "$pad" ] || vx_fail "the overlay took the focus"
import -window root "$TEST_OUTPUT/chord-held.png" 2>/dev/null || true
sleep 2
xdotool keyup ctrl shift
sleep 0.5
[ "$(seen main ptt-release)" = 0 ] || vx_fail "released while Space was still down"
xdotool keyup space
vx_until 2 'test "$(seen main ptt-release)" = 1' || vx_fail "no ptt-release after Space came up"
sleep 0.5
for window in main overlay; do
  [ "$(seen $window ptt-press)" = 1 ] || vx_fail "$window: expected one ptt-press, got $(seen $window ptt-press)"
  [ "$(seen $window ptt-release)" = 1 ] || vx_fail "$window: expected one ptt-release"
done
[ "$(vx_count "r.event === 'ptt-press' && r.window === 'main' && r.payload === 'Test Pad'")" = 1 ] \
  || vx_fail "ptt-press did not carry the application's name: $(grep ptt-press "$VX_OBSERVE")"
[ "$(xdotool getactivewindow)" = "$pad" ] || vx_fail "the focus moved"
# flow-idle came 100 ms after the release; 600 ms later the overlay is gone.
vx_until 3 'test "$(vx_overlay_state | cut -d" " -f3)" = IsUnMapped' || vx_fail "overlay still shown after flow-idle"

# Ctrl+Alt+Shift+Space is not the chord.
xdotool key ctrl+alt+shift+space
sleep 0.5
[ "$(seen main ptt-press)" = 1 ] || vx_fail "Ctrl+Alt+Shift+Space triggered push-to-talk"

# A program without a desktop entry, WM_CLASS or _NET_WM_PID (xev) is named after its executable,
# found through the X server's client record.
vx_spawn xev xev -geometry 300x200+700+100
vx_wait 5 xdotool search --limit 1 --name "^Event Tester$" || vx_fail "no xev window"
xev_window=$(xdotool search --limit 1 --name "^Event Tester$")
xdotool windowactivate --sync "$xev_window" 2>/dev/null || true
vx_until 5 'test "$(xdotool getactivewindow)" = "$xev_window"' || vx_fail "xev did not get the focus"
xdotool key ctrl+shift+space
vx_until 3 'test "$(seen main ptt-press)" = 2' || vx_fail "no second ptt-press"
vx_until 3 'test "$(seen main ptt-release)" = 2' || vx_fail "no second ptt-release"
[ "$(vx_count "r.event === 'ptt-press' && r.window === 'main' && r.payload === 'xev'")" = 1 ] \
  || vx_fail "expected the context xev: $(grep ptt-press "$VX_OBSERVE" | tail -1)"
echo "chord: press and release delivered to both pages, overlay placed and hidden, focus kept"
