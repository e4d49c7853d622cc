#!/usr/bin/env bash
# A dictation on GNOME Shell 43, headless, with a native Wayland text field focused and the host
# on its Wayland layer through Voxlet's Shell extension: the chord held and let go gives one
# ptt-press and one ptt-release; the take has the audio the private PulseAudio played; the pill,
# drawn by the shell, shows over the field while the field keeps the focus, its bars rise with
# the voice and the words heard so far show over them, it lets a click through to the field, and
# goes after the round; the round's words land in the field through the extension's clipboard
# and keys, and the user's clipboard comes back after them (pasted by hand into the field at the
# end); the field's program is the round's context. A hold with nothing said ends in the pill's
# message, which the shell draws in the pill's message box, in words.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_gnome

SPOKEN="go forward ten meters"
USERS_CLIPBOARD="kept for later"
vx_named_field maximized
field_focused() { [ "$(vx_gnome_focused)" = watched_field.py ]; }
vx_wait 30 field_focused || vx_fail "the field did not get the focus: $(vx_gnome_focused)"
vx_gnome_shell_call SetClipboard "$USERS_CLIPBOARD" >/dev/null

# What the host tells the pages of this desktop, for the Settings page's Desktop row.
cat >"$VX_TMP/desktop.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') window.addEventListener('load', () =>
  window.__voxlet.testReport({ desktop: (window.__VOXLET_HOST__ || {}).desktop, toggle: (window.__VOXLET_HOST__ || {}).toggle }));
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/desktop.js vx_start_dictation_host
grep -q 'voxlet: Wayland: Shortcut: GNOME Shell extension · Paste: GNOME Shell extension · Clipboard: GNOME Shell extension · Pill: GNOME Shell extension · Application name: GNOME Shell extension' \
  "$VX_TMP/voxlet.log" || vx_fail "the host did not choose the GNOME Shell backends: $(grep -i 'wayland\|gnome' "$VX_TMP/voxlet.log")"
! grep -q 'Log out and in' "$VX_TMP/voxlet.log" || vx_fail "the host asked for a new login with its extension running"
field_focused || vx_fail "the host took the focus at start: $(vx_gnome_focused)"
vx_wait 30 vx_has "r.kind === 'report' && r.data && r.data.toggle === false && typeof r.data.desktop === 'string' && r.data.desktop.startsWith('Shortcut: GNOME Shell extension · Paste: GNOME Shell extension')" \
  || vx_fail "the pages were not told how this desktop works: $(grep '"desktop"' "$VX_OBSERVE")"

# Where the pill sits: centred, 64 px above the bottom of the 1280x720 monitor; its middle, over
# the field's light window, is light before the press.
pill_middle=40x8+620+632
brightness() { convert "$1" -crop "${2:-$pill_middle}" -colorspace gray -format '%[fx:mean]' info:; }
vx_keys "shot $TEST_OUTPUT/wayland-gnome-before.png"
before=$(brightness "$TEST_OUTPUT/wayland-gnome-before.png")

# While the recording plays, the screen is taken once the pill's page hears it loud, until the
# shell's pill has tall bars (the rows just above its middle, which only a tall bar reaches, are
# lighter than the pill's ink beside the bars), where after the release (working) they lie flat.
bar_tops=60x6+610+630 pill_ink=10x6+574+630
bars_raised() {
  node -e 'process.exit(Number(process.argv[1]) > Number(process.argv[2]) + Number(process.argv[3]) ? 0 : 1)' \
    "$(brightness "$1" "$bar_tops")" "$(brightness "$1" "$pill_ink")" "$2"
}
bars_tall() { vx_keys "shot $TEST_OUTPUT/wayland-gnome-speaking.png" && bars_raised "$TEST_OUTPUT/wayland-gnome-speaking.png" 0.1; }
shoot_when_loud() {
  vx_wait 60 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum'
    && Array.isArray(r.payload) && r.payload.some((v) => v > 0.6)" || return 0
  vx_wait 5 bars_tall && touch "$VX_TMP/bars-tall"
  # The words heard so far, once the pill's page shows them, over the bars.
  vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'pill-says' && r.payload.tone === 'words'" \
    || return 0
  vx_wait 5 words_drawn && touch "$VX_TMP/words-drawn"
}
# The line over the bars where the pill shows the words heard: light letters on the dark ink.
words_line=100x8+590+612
words_drawn() {
  vx_keys "shot $TEST_OUTPUT/wayland-gnome-words.png"
  node -e 'const [dark, letters] = process.argv.slice(1).map(Number); process.exit(dark > 0.5 && letters > 0.02 ? 0 : 1)' \
    "$(convert "$TEST_OUTPUT/wayland-gnome-words.png" -crop "$words_line" -colorspace gray -negate -threshold 70% -format '%[fx:mean]' info:)" \
    "$(convert "$TEST_OUTPUT/wayland-gnome-words.png" -crop "$words_line" -colorspace gray -threshold 70% -format '%[fx:mean]' info:)"
}
hold_and_shoot() { vx_wl_chord_down; shoot_when_loud & shooter=$!; }
VX_CHORD_DOWN=hold_and_shoot VX_CHORD_UP=vx_wl_chord_up vx_hold_and_speak
wait "$shooter"
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" \
  || vx_fail "no ptt-release reached the console"
vx_keys "shot $TEST_OUTPUT/wayland-gnome-pill.png"
during=$(brightness "$TEST_OUTPUT/wayland-gnome-pill.png")
node -e 'process.exit(Number(process.argv[2]) < Number(process.argv[1]) - 0.2 ? 0 : 1)' "$before" "$during" \
  || vx_fail "no pill over the field (brightness $before before the press, $during after it)"
[ -f "$TEST_OUTPUT/wayland-gnome-speaking.png" ] || vx_fail "the pill's page never heard the recording loud"
[ -f "$VX_TMP/bars-tall" ] || vx_fail "the shell's pill did not follow the voice (bar tops $(brightness \
  "$TEST_OUTPUT/wayland-gnome-speaking.png" "$bar_tops") while loud, the ink $(brightness "$TEST_OUTPUT/wayland-gnome-speaking.png" "$pill_ink"))"
! bars_raised "$TEST_OUTPUT/wayland-gnome-pill.png" 0.05 || vx_fail "the shell's pill kept tall bars after the release"
# Words the page showed a second or more before the release were on the shell's pill too.
first_words=$(vx_value "r.kind === 'observe' && r.window === 'main' && r.event === 'pill-says' && r.payload.tone === 'words'" r.at || echo)
released=$(vx_value "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" r.at)
if [ -n "$first_words" ] && node -e 'process.exit(Number(process.argv[2]) - Number(process.argv[1]) >= 1000 ? 0 : 1)' "$first_words" "$released"; then
  [ -f "$VX_TMP/words-drawn" ] || vx_fail "the shell's pill did not show the words heard over its bars"
fi
field_focused || vx_fail "the field lost the focus to the pill: $(vx_gnome_focused)"
clicks=$(grep -c '^clicked' "$VX_TMP/field.log" || true)
vx_keys "click 640 636"
vx_until 30 '[ "$(grep -c "^clicked" "$VX_TMP/field.log")" -gt "$clicks" ]' || vx_fail "the click on the pill did not reach the field"

vx_pasted_as_heard
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle'" || vx_fail "no flow-idle"
pill_gone() {
  vx_keys "shot $TEST_OUTPUT/wayland-gnome-after.png" &&
    node -e 'process.exit(Math.abs(Number(process.argv[2]) - Number(process.argv[1])) < 0.05 ? 0 : 1)' "$before" \
      "$(brightness "$TEST_OUTPUT/wayland-gnome-after.png")"
}
vx_wait 30 pill_gone || vx_fail "the pill stayed up after the round"

# The user's clipboard is back: a paste by hand puts it after the dictated words.
vx_keys "down ctrl" "tap v" "up ctrl"
vx_until 30 'test "$(vx_field_text)" = "$inserted$USERS_CLIPBOARD"' \
  || vx_fail "a paste after the round gave \"$(vx_field_text)\", expected \"$inserted$USERS_CLIPBOARD\""

# One press and one release for the one hold, the press naming the field's program.
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'")" = 1 ] \
  || vx_fail "expected one ptt-press for the hold: $(grep ptt-press "$VX_OBSERVE")"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'")" = 1 ] \
  || vx_fail "expected one ptt-release: $(grep ptt-release "$VX_OBSERVE")"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press' && r.payload === 'Wayland Test Field'")" = 1 ] \
  || vx_fail "the press did not name the field's program: $(grep ptt-press "$VX_OBSERVE" | head -1)"
field_focused || vx_fail "the field lost the focus: $(vx_gnome_focused)"

# A hold over silence: the round says it heard nothing, and the shell's pill says so in words.
# The message box is wider than the meter (its left end, over the field, goes dark) and its
# middle has light letters on the dark ink.
says=$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'pill-says' && r.payload.tone === 'warn'")
vx_wl_chord_down
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" 2 || vx_fail "the second hold started no round"
vx_wl_chord_up
vx_wait 60 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'pill-says' && r.payload.tone === 'warn'" $((says + 1)) \
  || vx_fail "the pill's page said no message after the silent hold: $(grep -e pill-message -e pill-says "$VX_OBSERVE" | tail -3)"
message=$(vx_values "r.kind === 'observe' && r.window === 'main' && r.event === 'pill-says' && r.payload.tone === 'warn'" r.payload.text | tail -n 1)
message_left=16x16+538+630 message_middle=150x16+565+628
lit() { convert "$1" -crop "$2" -colorspace gray -threshold 70% -format '%[fx:mean]' info:; }
message_drawn() {
  vx_keys "shot $TEST_OUTPUT/wayland-gnome-message.png"
  node -e 'const [before, left, letters] = process.argv.slice(1).map(Number);
    process.exit(left < before - 0.3 && letters > 0.02 && letters < 0.5 ? 0 : 1)' "$before" \
    "$(brightness "$TEST_OUTPUT/wayland-gnome-message.png" "$message_left")" \
    "$(lit "$TEST_OUTPUT/wayland-gnome-message.png" "$message_middle")"
}
vx_wait 10 message_drawn || vx_fail "the shell's pill did not draw \"$message\" (left end $(brightness \
  "$TEST_OUTPUT/wayland-gnome-message.png" "$message_left"), lit letters $(lit "$TEST_OUTPUT/wayland-gnome-message.png" "$message_middle"))"
field_focused || vx_fail "the field lost the focus to the message: $(vx_gnome_focused)"
echo "GNOME Shell: \"$inserted\" pasted into a native field, the clipboard given back; context \"Wayland Test Field\"; a hold of $VX_HOLD_MS ms; the pill said \"$message\"; words over its bars: $([ -f "$VX_TMP/words-drawn" ] && echo drawn || echo "none shown long enough")"
