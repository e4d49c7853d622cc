#!/usr/bin/env bash
# A dictation on sway (wlroots), headless, with a native Wayland text field focused and the host
# on its Wayland layer: the chord held and let go through sway's bindings gives one ptt-press and
# one ptt-release; the take has the audio the private PulseAudio played; the pill shows on the
# layer shell while the field keeps the focus and lets a click through to the field, and goes
# after the round; the round's words land in the field through the virtual keyboard and data
# control, and the user's clipboard comes back; the field's program is the round's context. The recogniser's words are compared loosely, as in dictation-round.sh.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_sway

SPOKEN="go forward ten meters"
vx_named_field
field_focused() { [ "$(vx_sway_focused)" = watched_field.py ]; }
vx_wait 30 field_focused || vx_fail "the field did not get the focus: $(vx_sway_focused)"

# What the host tells the pages of this desktop, for the Settings page's Desktop row.
cat >"$VX_TMP/desktop.js" <<'SCRIPT'
// The page's /config.js has run once the page has loaded.
if (window.__voxlet.window.label === 'main') window.addEventListener('load', () =>
  window.__voxlet.testReport({ desktop: (window.__VOXLET_HOST__ || {}).desktop, toggle: (window.__VOXLET_HOST__ || {}).toggle }));
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/desktop.js vx_start_dictation_host
grep -q 'voxlet: Wayland: Shortcut: sway bindings · Paste: virtual keyboard · Clipboard: data control · Pill: layer shell · Application name: foreign toplevel' \
  "$VX_TMP/voxlet.log" || vx_fail "the host did not choose the wlroots backends: $(grep Wayland "$VX_TMP/voxlet.log")"
field_focused || vx_fail "the host took the focus at start: $(vx_sway_focused)"
vx_wait 30 vx_has "r.kind === 'report' && r.data && r.data.toggle === false && typeof r.data.desktop === 'string' && r.data.desktop.startsWith('Shortcut: sway bindings · Paste: virtual keyboard')" \
  || vx_fail "the pages were not told how this desktop works: $(grep '"desktop"' "$VX_OBSERVE")"

# Where the pill sits: centred, 64 px above the bottom of the 1280x720 output; its middle, over
# the field, is light before the press.
pill_middle=60x16+610+596
brightness() { convert "$1" -crop "$pill_middle" -colorspace gray -format '%[fx:mean]' info:; }
grim "$TEST_OUTPUT/wayland-sway-before.png"
before=$(brightness "$TEST_OUTPUT/wayland-sway-before.png")

# What the user had copied, given back after the paste.
copied='copied before the dictation'
wl-copy "$copied"
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "$copied"' || vx_fail "wl-copy did not take the clipboard"

presses_before=$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'")
VX_CHORD_DOWN=vx_wl_chord_down VX_CHORD_UP=vx_wl_chord_up vx_hold_and_speak
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" \
  || vx_fail "no ptt-release reached the console"
# The pill is up until the round ends: drawn over the field, which kept the focus and still gets
# the click made on the pill.
grim "$TEST_OUTPUT/wayland-sway-pill.png"
during=$(brightness "$TEST_OUTPUT/wayland-sway-pill.png")
node -e 'process.exit(Number(process.argv[2]) < Number(process.argv[1]) - 0.2 ? 0 : 1)' "$before" "$during" \
  || vx_fail "no pill over the field (brightness $before before the press, $during after it)"
field_focused || vx_fail "the field lost the focus to the pill: $(vx_sway_focused)"
clicks=$(grep -c '^clicked' "$VX_TMP/field.log" || true)
vx_sway_click 640 604
vx_until 30 '[ "$(grep -c "^clicked" "$VX_TMP/field.log")" -gt "$clicks" ]' || vx_fail "the click on the pill did not reach the field"

vx_pasted_as_heard
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "$copied"' \
  || vx_fail "the clipboard holds \"$(wl-paste -n 2>&1)\", expected the user's \"$copied\" back"
# The pill goes after the round: the field shows through where it was.
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle'" || vx_fail "no flow-idle"
pill_gone() {
  grim "$TEST_OUTPUT/wayland-sway-after.png" &&
    node -e 'process.exit(Math.abs(Number(process.argv[2]) - Number(process.argv[1])) < 0.05 ? 0 : 1)' "$before" \
      "$(brightness "$TEST_OUTPUT/wayland-sway-after.png")"
}
vx_wait 30 pill_gone || vx_fail "the pill stayed up after the round"

# One press and one release for the one hold, the press naming the field's program.
presses=$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'")
[ "$((presses - presses_before))" = 1 ] || vx_fail "expected one ptt-press for the hold, got $((presses - presses_before))"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'")" = 1 ] \
  || vx_fail "expected one ptt-release: $(grep ptt-release "$VX_OBSERVE")"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press' && r.payload === 'Wayland Test Field'")" = 1 ] \
  || vx_fail "the press did not name the field's program: $(grep ptt-press "$VX_OBSERVE" | head -1)"
field_focused || vx_fail "the field lost the focus: $(vx_sway_focused)"
frames=$(vx_count "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum'")
[ "$frames" -ge 1 ] || vx_fail "the pill got no mic-spectrum while recording"
echo "sway: \"$inserted\" pasted into a native field; context \"Wayland Test Field\"; $frames spectrum frames in a hold of $VX_HOLD_MS ms"
