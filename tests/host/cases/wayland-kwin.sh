#!/usr/bin/env bash
# A dictation on KDE Plasma's KWin, headless, with a session bus of its own, a native Wayland
# text field focused and the host on its Wayland layer: the chord held and let go through the
# portal's global shortcuts gives one ptt-press and one ptt-release however long the hold (the
# desktop repeats its press while the key is held); the take has the audio the private
# PulseAudio played; the pill shows on the layer shell while the field keeps the focus, and a
# click on it reaches the field under it; the
# round's words land in the field through the portal's remote desktop and data control, and the
# user's clipboard comes back after the paste; the field's program, as the script the host loads
# into KWin reports it, is the round's context.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_kwin

SPOKEN="go forward ten meters"
vx_named_field
field_focused() { vx_kwin_windows | grep -q '^active watched_field.py "Dictation Field" '; }
vx_wait 30 field_focused || vx_fail "the field did not get the focus: $(vx_kwin_windows)"
# The field under where the pill will be (220x104, centred at the bottom of the 1280x720 output).
vx_kwin_place watched_field.py 380 500 520 180
vx_until 30 'vx_kwin_windows | grep -q "^active watched_field.py \"Dictation Field\" 380 500 520 180$"' \
  || vx_fail "KWin did not move the field: $(vx_kwin_windows)"

cat >"$VX_TMP/desktop.js" <<'SCRIPT'
// The page's /config.js has run once the page has loaded.
if (window.__voxlet.window.label === 'main') window.addEventListener('load', () =>
  window.__voxlet.testReport({ desktop: (window.__VOXLET_HOST__ || {}).desktop, toggle: (window.__VOXLET_HOST__ || {}).toggle }));
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/desktop.js vx_start_dictation_host
backends='Shortcut: desktop portal · Paste: remote desktop portal · Clipboard: data control · Pill: layer shell · Application name: KWin script'
grep -qF "voxlet: Wayland: $backends" "$VX_TMP/voxlet.log" \
  || vx_fail "the host did not choose KWin's backends: $(grep -e Wayland -e portal "$VX_TMP/voxlet.log")"
field_focused || vx_fail "the host took the focus at start: $(vx_kwin_windows)"
vx_wait 30 vx_has "r.kind === 'report' && r.data && r.data.toggle === false && r.data.desktop === '$backends'" \
  || vx_fail "the pages were not told how this desktop works: $(grep '"desktop"' "$VX_OBSERVE")"

# What the user had copied, given back after the paste.
copied='copied before the dictation'
wl-copy "$copied"
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "$copied"' || vx_fail "wl-copy did not take the clipboard"

# KWin's windows during the hold, taken once the page records (the pill is up by then).
pill_up() {
  vx_kwin_windows >"$VX_TMP/windows-held.txt"
  grep -q '^- voxlet "" 530 552 220 104$' "$VX_TMP/windows-held.txt"
}
hold() {
  vx_wl_chord_down
  vx_wait 60 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum'" \
    || vx_fail "the console did not start recording"
  vx_wait 30 pill_up || vx_fail "no pill on KWin's screen during the hold: $(cat "$VX_TMP/windows-held.txt")"
  clicks=$(grep -c '^clicked' "$VX_TMP/field.log" || true)
  vx_keys "click 640 604"
  vx_until 30 '[ "$(grep -c "^clicked" "$VX_TMP/field.log")" -gt "$clicks" ]' || vx_fail "the click on the pill did not reach the field"
}
# The pill (220x104, centred at the bottom of the 1280x720 output) is not up before the press.
pill_gone() { ! vx_kwin_windows | grep -q '^- voxlet "" 530 552 '; }
vx_wait 30 pill_gone || vx_fail "the pill is up before the press: $(vx_kwin_windows)"
presses_before=$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'")
VX_CHORD_DOWN=hold VX_CHORD_UP=vx_wl_chord_up vx_hold_and_speak
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" \
  || vx_fail "no ptt-release reached the console"
# The field kept the focus with the pill up, and a click on the pill reached the field under it.
grep -q '^active watched_field.py "Dictation Field" ' "$VX_TMP/windows-held.txt" \
  || vx_fail "the field lost the focus to the pill: $(cat "$VX_TMP/windows-held.txt")"

vx_pasted_as_heard
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "$copied"' \
  || vx_fail "the clipboard holds \"$(wl-paste -n 2>&1)\", expected the user's \"$copied\" back"
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle'" || vx_fail "no flow-idle"
vx_wait 30 pill_gone || vx_fail "the pill stayed up after the round: $(vx_kwin_windows)"

# One press and one release for the one hold, though KWin repeated its press while the chord
# was down; the press names the field's program by its desktop entry.
presses=$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'")
[ "$((presses - presses_before))" = 1 ] || vx_fail "expected one ptt-press for the hold of $VX_HOLD_MS ms, got $((presses - presses_before))"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'")" = 1 ] \
  || vx_fail "expected one ptt-release: $(grep ptt-release "$VX_OBSERVE")"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press' && r.payload === 'Wayland Test Field'")" = 1 ] \
  || vx_fail "the press did not name the field's program: $(grep ptt-press "$VX_OBSERVE" | head -1)"
field_focused || vx_fail "the field lost the focus: $(vx_kwin_windows)"
echo "KWin: \"$inserted\" pasted into a native field, the clipboard given back; context \"Wayland Test Field\"; a hold of $VX_HOLD_MS ms"
