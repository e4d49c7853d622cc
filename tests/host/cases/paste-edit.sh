#!/usr/bin/env bash
# A spoken edit applied where the text was dictated: after a dictation into a real GTK entry,
# replace_text turns exactly the dictated words upper-case in the field itself and leaves the
# text before them alone; the pill confirms with the command's words. With the caret moved away
# the field is left as it is and the result waits on the clipboard ("Copied — press Ctrl+V").
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
unset NO_AT_BRIDGE
export VX_QUIET_CONSOLE=1

cat >"$VX_TMP/edit.js" <<'SCRIPT'
{
  const v = window.__voxlet;
  if (v.window.label === 'main') {
    const said = 'Go forward ten meters.';
    const upper = 'GO FORWARD TEN METERS.';
    const steps = [
      () => v.invoke('insert_text', { text: said }),
      () => v.invoke('replace_text', { old: said, text: upper, name: 'make that uppercase' }),
      () => v.invoke('replace_text', { old: upper, text: said, name: 'undo' }),
    ];
    let next = 0;
    v.listen('ptt-release', () => {
      const step = next++;
      steps[step]().then(() => v.testReport({ step }), (error) => v.testReport({ step, error: String(error) }));
    });
  } else {
    window.__vxtest.watchPill();
  }
}
SCRIPT

vx_start_field entry 'Edit Field'
vx_wait 60 /usr/bin/python3 "$vx_here/atspi_has_window.py" 'Edit Field' || vx_fail "the field never reached the accessibility registry"
VX_EXTRA_SCRIPT=$VX_TMP/edit.js vx_start_voxlet

press() {
  xdotool windowactivate --sync "$VX_FIELD" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow)" = "$VX_FIELD"' || vx_fail "the field did not get the focus"
  printf 'down\nup\n' | "$BUILD/voxlet-test-chord-presser" >/dev/null
}
expect_field() {
  want=$1
  vx_until 60 'test "$(vx_field_text)" = "$want"' || vx_fail "the field reads \"$(vx_field_text)\", expected \"$want\""
}

# The user's own words first, then one dictation after them.
xdotool windowactivate --sync "$VX_FIELD" 2>/dev/null || true
xdotool type --delay 20 'Notes:'
expect_field 'Notes:'
press
expect_field 'Notes: go forward ten meters.'

# "make that uppercase": the dictated words only, in the field.
press
expect_field 'Notes: GO FORWARD TEN METERS.'
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'edit-applied' && r.payload === 'make that uppercase'" \
  || vx_fail "no edit-applied for the command"
vx_wait 30 vx_has "r.kind === 'report' && r.window === 'overlay' && r.data.pill === 'message' && r.data.shows === '✓ Make that uppercase'" \
  || vx_fail "the pill did not confirm the edit: $(grep '"pill"' "$VX_OBSERVE" | tail -3)"
import -window root "$TEST_OUTPUT/paste-edit.png" 2>/dev/null || true

# The caret moved to the field's start: nothing there is the dictated text, so the field stays
# as it is and the result goes on the clipboard with the pill's message.
xdotool key Home
press
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'paste-copied' && r.payload === 'Go forward ten meters.'" \
  || vx_fail "the edit with the caret moved was not reported as copied: $(grep -e paste-copied -e edit-applied "$VX_OBSERVE" | tail -3)"
[ "$(vx_field_text)" = 'Notes: GO FORWARD TEN METERS.' ] || vx_fail "the field changed: \"$(vx_field_text)\""
[ "$(xclip -o -selection clipboard 2>/dev/null)" = 'Go forward ten meters.' ] \
  || vx_fail "the clipboard holds \"$(xclip -o -selection clipboard 2>/dev/null)\""
[ "$(vx_count "r.kind === 'report' && r.data && r.data.error")" = 0 ] || vx_fail "a command failed: $(grep '"error"' "$VX_OBSERVE")"
echo "paste-edit: the dictated words turned upper-case in the field, the rest left alone; a moved caret left the result on the clipboard"
