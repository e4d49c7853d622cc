#!/usr/bin/env bash
# The paste checked against the focused field. Into a GTK entry the text arrives and nothing more
# is said. Into an entry that swallows every key press (yet reads over AT-SPI like any other) the
# text never arrives: the pill says "Copied — press Ctrl+V", the overlay stays up for the message
# and then goes, and the text waits on the clipboard. A window with no text field at all (a
# dialog's button has the focus) never fetches the text: the same message, the text kept.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
unset NO_AT_BRIDGE
export VX_QUIET_CONSOLE=1

arrives='Dear Ann, the train leaves at nine.'
stays='See you at the station — Grüße, Ben'
unasked='Nobody asked for this text.'
quoted() { node -e 'console.log(JSON.stringify(process.argv[1]))' "$1"; }
# Each release pastes the next text of the list; the pill reports every state it shows, with the
# text it shows, so the case reads what the user would read.
cat >"$VX_TMP/paste.js" <<'SCRIPT'
{
  const t = window.__vxtest;
  if (t.main) {
    t.insertOnRelease([t.values.arrives, t.values.stays, t.values.unasked]);
  } else {
    t.watchPill();
  }
}
SCRIPT
vx_page_values arrives="$arrives" stays="$stays" unasked="$unasked"

vx_start_field entry 'Plain Field'
plain=$VX_FIELD
vx_spawn deaf /usr/bin/python3 "$vx_here/deaf_field.py" 'Deaf Field' 'Notes: '
vx_wait 60 grep -q ready "$VX_TMP/deaf.log" || vx_fail "the deaf field did not start"
deaf=$(vx_window --limit 1 --name '^Deaf Field$') || vx_fail "no deaf field window"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet

last_text() { grep '^{' "$VX_TMP/$1.log" | tail -n 1 | jq -r .text; }
clipboard() { /usr/bin/python3 "$vx_here/selection.py" read CLIPBOARD; }
copied() { vx_count "r.kind === 'observe' && r.window === 'overlay' && r.event === 'paste-copied' && r.payload === $(quoted "$1")"; }
overlay_viewable() { vx_overlay_state | grep -q IsViewable; }
press_in() {
  local window=$1
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow)" = "$window"' || vx_fail "window $window did not get the focus"
  printf 'down\nup\n' | "$BUILD/voxlet-test-chord-presser" >/dev/null
}

# --- A field that takes the paste: the text arrives.
press_in "$plain"
vx_until 60 'test "$(last_text field)" = "$arrives"' || vx_fail "the plain field holds \"$(last_text field)\""

# --- A field that swallows the keys: the pill tells the user, the clipboard keeps the text.
press_in "$deaf"
vx_wait 60 vx_has "r.kind === 'report' && r.window === 'overlay' && r.data.pill === 'copied' && r.data.shows === 'Copied — press Ctrl+V'" \
  || vx_fail "the pill did not say the text was copied: $(grep -e '"pill"' -e paste-copied "$VX_OBSERVE" | tail -5)"
[ "$(copied "$stays")" = 1 ] || vx_fail "paste-copied did not carry the text"
vx_wait 30 overlay_viewable || vx_fail "the overlay is not up while the pill says so: $(vx_overlay_state)"
import -window root "$TEST_OUTPUT/paste-copied.png" 2>/dev/null || true
[ "$(clipboard)" = "$stays" ] || vx_fail "the clipboard holds \"$(clipboard)\", expected \"$stays\""
[ -z "$(last_text deaf)" ] || vx_fail "the deaf field changed: \"$(last_text deaf)\""
vx_until 60 '! overlay_viewable' || vx_fail "the overlay stayed up after the message"

# The plain field's paste was checked before the deaf one began, so its report would be here.
[ "$(copied "$arrives")" = 0 ] || vx_fail "the paste that arrived was reported as copied"
[ "$(vx_count "r.kind === 'report' && r.data && r.data.step === 'insert-failed'")" = 0 ] \
  || vx_fail "an insertion failed: $(grep insert-failed "$VX_OBSERVE")"
# --- No text field: a window whose focus is on a button.
coproc BUTTON { FIELD_TEXT="OK" exec /usr/bin/python3 "$VOXLET_ROOT/tests/commands/text_field.py" button "No Field"; }
vx_pids+=("$BUTTON_PID")
read -r -t 60 _ <&"${BUTTON[0]}" || vx_fail "the button window did not start"
button=$(vx_window --limit 1 --name '^No Field$') || vx_fail "no button window"
press_in "$button"
vx_wait 60 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'paste-copied' && r.payload === $(quoted "$unasked")" \
  || vx_fail "the paste into a window without a field was not reported: $(grep -e paste-copied "$VX_OBSERVE" | tail -3)"
vx_until 30 'test "$(clipboard)" = "$unasked"' || vx_fail "the clipboard holds \"$(clipboard)\", expected \"$unasked\""
echo "paste-verified: the plain field got the text; the deaf field and a window without a field left it on the clipboard with the pill's message"
