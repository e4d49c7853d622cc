#!/usr/bin/env bash
# Text that lands like typing: each release pastes the next text through the real insert_text,
# into a real GTK entry read over AT-SPI. Back-to-back dictations get the space between them,
# a dictation that goes on with a sentence starts small, and a text view's new line starts as
# the text does; a Chromium textarea joins two dictations the same way. The user's clipboard is
# theirs again after every paste.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
unset NO_AT_BRIDGE
export VX_QUIET_CONSOLE=1

cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.__vxtest.insertOnRelease(['The old man.', 'So it goes.', 'Then he left', 'Quietly, I think.', 'First line.',
    'Second line.', 'The old man.', 'So it goes.'].map((text) => ({ text, keep_case: [] })));
}
SCRIPT

vx_start_field entry 'Caret Field'
entry=$VX_FIELD
entry_pid=$VX_LAST_PID
vx_wait 60 /usr/bin/python3 "$vx_here/atspi_has_window.py" 'Caret Field' || vx_fail "the field never reached the accessibility registry"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet

# The user's own clipboard, owned by another program, before any dictation.
printf 'MY-CLIP-123' >"$VX_TMP/clip.txt"
vx_spawn owner "$BUILD/voxlet-test-clipboard-owner" CLIPBOARD UTF8_STRING="$VX_TMP/clip.txt"
vx_wait 30 grep -q ready "$VX_TMP/owner.log" || vx_fail "the clipboard owner did not start"
clipboard() { xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null; }

press_in() {
  local window=$1
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow)" = "$window"' || vx_fail "window $window did not get the focus"
  printf 'down\nup\n' | "$BUILD/voxlet-test-chord-presser" >/dev/null
}
field() { grep '^{' "$VX_TMP/$1.log" | tail -n 1 | jq -r .text; }
# One dictation: press and release in window, wait until field log $2 reads $3.
dictate() {
  log=$2 want=$3
  press_in "$1"
  vx_until 60 'test "$(field "$log")" = "$want"' || vx_fail "the field reads \"$(field "$log")\", expected \"$want\""
}

dictate "$entry" field 'The old man.'
# The first paste gave the owner's text back once the field showed the dictation.
vx_until 30 'test "$(clipboard)" = MY-CLIP-123' || vx_fail "the clipboard holds \"$(clipboard)\" after the paste"
dictate "$entry" field 'The old man. So it goes.'
dictate "$entry" field 'The old man. So it goes. Then he left'
dictate "$entry" field 'The old man. So it goes. Then he left quietly, I think.'
vx_until 30 'test "$(clipboard)" = MY-CLIP-123' || vx_fail "the clipboard holds \"$(clipboard)\" at the end"
import -window root "$TEST_OUTPUT/paste-caret.png" 2>/dev/null || true

# A text view: after a new line typed by the user, the text starts as it is, with no space.
kill "$entry_pid" 2>/dev/null || true
vx_spawn pad /usr/bin/python3 "$vx_here/watched_field.py" textview 'Caret View'
vx_wait 60 grep -q ready "$VX_TMP/pad.log" || vx_fail "the text view did not start"
view=$(vx_window --limit 1 --name '^Caret View$') || vx_fail "no text view window"
vx_wait 60 /usr/bin/python3 "$vx_here/atspi_has_window.py" 'Caret View' || vx_fail "the text view never reached the accessibility registry"
dictate "$view" pad 'First line.'
xdotool key Return
vx_until 30 'grep -q "^{\"text\": \"First line.\\\\n\"}$" "$VX_TMP/pad.log"' || vx_fail "the new line did not arrive"
dictate "$view" pad 'First line.
Second line.'

# A Chromium textarea (Chromium speaks AT-SPI once told an assistive technology is about).
printf '<!doctype html><title>Chromium Field</title><textarea autofocus style="width:90%%;height:200px"></textarea>' >"$VX_TMP/field.html"
mkdir -p "$VX_TMP/chromium"
ACCESSIBILITY_ENABLED=1 vx_spawn chromium chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --disable-quic --user-data-dir="$VX_TMP/chromium" --force-renderer-accessibility \
  --app="file://$VX_TMP/field.html"
chromium_window=$(vx_window --limit 1 --name '^Chromium Field$') || vx_fail "no Chromium window"
textarea() { /usr/bin/python3 "$vx_here/atspi_text.py" 'Chromium Field'; }
vx_wait 120 textarea >/dev/null || vx_fail "the Chromium textarea never reached the accessibility registry"
press_in "$chromium_window"
vx_until 60 'test "$(textarea)" = "The old man."' || vx_fail "the textarea reads \"$(textarea)\""
press_in "$chromium_window"
vx_until 60 'test "$(textarea)" = "The old man. So it goes."' || vx_fail "the textarea reads \"$(textarea)\", expected \"The old man. So it goes.\""

[ "$(vx_count "r.kind === 'report' && r.data && r.data.step === 'insert-failed'")" = 0 ] \
  || vx_fail "an insertion failed: $(grep insert-failed "$VX_OBSERVE")"
[ "$(vx_count "r.kind === 'observe' && r.event === 'paste-copied'")" = 0 ] \
  || vx_fail "a paste was reported as copied: $(grep paste-copied "$VX_OBSERVE")"
echo "paste-caret: back-to-back dictations joined with a space and the sentence's case in a GTK entry, a text view and a Chromium textarea; the clipboard given back"
