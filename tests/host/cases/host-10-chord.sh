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
# The console answers each release with flow-idle 100 ms later, as a finished round does. Its
# microphone request never settles here: a page without a microphone would otherwise end its
# own round at the press, and the overlay would hide before the case could look at it.
cat >"$VX_TMP/round.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.__vxtest.micNeverAnswers();
  window.__vxtest.idleAfterRelease(100);
}
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/round.js vx_start_voxlet
vx_start_pad Notes
pad=$VX_PAD_WINDOW

seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }

# Hold the chord for two seconds (the server repeats the held Space), let go of Ctrl and Shift
# first, then of Space.
xdotool keydown ctrl+shift+space
vx_until 30 'test "$(vx_overlay_state)" = "530 632 IsViewable"' || vx_fail "overlay not shown at (530, 632): $(vx_overlay_state)"
vx_until 30 'test "$(seen main ptt-press)" = 1' || vx_fail "no ptt-press"
[ "$(xdotool getactivewindow)" = "$pad" ] || vx_fail "the overlay took the focus"
import -window root "$TEST_OUTPUT/chord-held.png" 2>/dev/null || true
# (The hold itself: the server repeats the held Space meanwhile.)
sleep 2
xdotool keyup ctrl shift
# Ctrl and Shift are up, Space is still down: the host must not release. The pause gives a
# wrong release the time to show; the mark, written before Space comes up, decides.
sleep 0.5
vx_mark space-up
xdotool keyup space
vx_until 30 'test "$(seen main ptt-release)" -ge 1' || vx_fail "no ptt-release after Space came up"
[ "$(vx_count_before space-up "r.kind === 'observe' && r.event === 'ptt-release'")" = 0 ] \
  || vx_fail "released while Space was still down: $(grep -e ptt-release -e space-up "$VX_OBSERVE")"
vx_until 30 'test "$(seen overlay ptt-release)" -ge 1' || vx_fail "the overlay got no ptt-release"
for window in main overlay; do
  [ "$(seen $window ptt-press)" = 1 ] || vx_fail "$window: expected one ptt-press, got $(seen $window ptt-press)"
  [ "$(seen $window ptt-release)" = 1 ] || vx_fail "$window: expected one ptt-release"
done
[ "$(vx_count "r.event === 'ptt-press' && r.window === 'main' && r.payload === 'Test Pad'")" = 1 ] \
  || vx_fail "ptt-press did not carry the application's name: $(grep ptt-press "$VX_OBSERVE")"
[ "$(xdotool getactivewindow)" = "$pad" ] || vx_fail "the focus moved"
# flow-idle came 100 ms after the release; the overlay hides after it.
vx_until 30 'test "$(vx_overlay_state | cut -d" " -f3)" = IsUnMapped' || vx_fail "overlay still shown after flow-idle"

# Ctrl+Alt+Shift+Space is not the chord. Checked below, once the next real chord has come
# through: the host handles key events in order, so a press for this one would come first.
xdotool key ctrl+alt+shift+space

# A program without a desktop entry, WM_CLASS or _NET_WM_PID (xev) is named after its executable,
# found through the X server's client record.
vx_spawn xev xev -geometry 300x200+700+100
xev_window=$(vx_window --limit 1 --name "^Event Tester$") || vx_fail "no xev window"
xdotool windowactivate --sync "$xev_window" 2>/dev/null || true
vx_until 30 'test "$(xdotool getactivewindow)" = "$xev_window"' || vx_fail "xev did not get the focus"
xdotool key ctrl+shift+space
vx_until 30 'test "$(seen main ptt-release)" -ge 2' || vx_fail "no second ptt-release"
[ "$(vx_count "r.event === 'ptt-press' && r.window === 'main' && r.payload === 'Test Pad'")" = 1 ] \
  || vx_fail "Ctrl+Alt+Shift+Space triggered push-to-talk: $(grep ptt-press "$VX_OBSERVE")"
[ "$(seen main ptt-press)" = 2 ] || vx_fail "expected a second ptt-press, got $(seen main ptt-press) in all"
[ "$(seen main ptt-release)" = 2 ] || vx_fail "expected a second ptt-release, got $(seen main ptt-release) in all"
[ "$(vx_count "r.event === 'ptt-press' && r.window === 'main' && r.payload === 'xev'")" = 1 ] \
  || vx_fail "expected the context xev: $(grep ptt-press "$VX_OBSERVE" | tail -1)"
echo "chord: press and release delivered to both pages, overlay placed and hidden, focus kept"
