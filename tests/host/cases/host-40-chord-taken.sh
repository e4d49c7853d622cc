#!/usr/bin/env bash
# Another program holding Ctrl+Shift+Space at start: the program starts anyway (the launcher's
# early grab fails, and so does the host's), shows its console on Settings with the Shortcut row
# listening and the question in words, names the problem in the tray's title and keeps
# dictation off; the chord pressed in the listening row works at once, in another application
# too. A missing session bus still ends start-up, with a clear message.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1  # the case shows main itself

# The console answers each release with flow-idle as a finished round does (its microphone
# request never settles here), and reports the Shortcut row whenever it changes.
cat >"$VX_TMP/taken.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.__vxtest.micNeverAnswers();
  window.__vxtest.idleAfterRelease(100);
  window.__vxtest.watch('row', () => {
    const shortcut = window.__vxtest.settingRow('Shortcut');
    return shortcut ? {
      button: shortcut.querySelector('button')?.textContent ?? null,
      keys: [...shortcut.querySelectorAll('.kbd')].map((k) => k.textContent).join('+'),
      message: shortcut.querySelector('.shortcut-message')?.textContent ?? null,
    } : { button: null };
  });
}
SCRIPT
export VX_EXTRA_SCRIPT=$VX_TMP/taken.js
row() { vx_has "r.kind === 'report' && r.data.probe === 'row' && $1"; }
seen() { vx_count "r.kind === 'observe' && r.window === 'main' && r.event === '$1'"; }
tray_title() {
  local sender item
  read -r sender item <"$VX_TMP/tray.txt"
  gdbus call --session --dest "$sender" --object-path "$item" --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title
}

vx_spawn holder "$BUILD/voxlet-test-chord-holder"
holder=$VX_LAST_PID
vx_wait 60 grep -q holding "$VX_TMP/holder.log" || vx_fail "the chord holder did not start"

vx_start_voxlet
vx_has "r.kind === 'host' && r.event === 'chord-taken' && r.chord === 'Ctrl+Shift+Space'" || vx_fail "the host did not say the chord was taken"
grep -q 'Ctrl+Shift+Space is already taken by another program; choose another shortcut in Settings' "$VX_TMP/voxlet.log" \
  || vx_fail "no line on standard error"
vx_until 30 vx_main_visible || vx_fail "the console was not shown"
question='Ctrl+Shift+Space is taken by another program — press the shortcut you want to use.'
vx_until 60 "row 'r.data.button === \"Cancel\" && r.data.message === \"$question\"'" \
  || vx_fail "the Shortcut row does not ask: $(grep '"row"' "$VX_OBSERVE" | tail -3)"
vx_until 30 'test -s "$VX_TMP/tray.txt"' || vx_fail "no tray item"
tray_title | grep -qF 'Voxlet — Ctrl+Shift+Space is taken by another program; choose a shortcut in Settings' \
  || vx_fail "tray title: $(tray_title)"
import -window root "$TEST_OUTPUT/chord-taken.png" 2>/dev/null || true

# The row has the keyboard: the chord typed there is the answer, and the host holds it at once.
main=$(xdotool getactivewindow)
xdotool key ctrl+alt+d
vx_until 30 "vx_has \"r.kind === 'host' && r.event === 'shortcut' && r.reply.chord === 'Ctrl+Alt+D' && !r.reply.error\"" \
  || vx_fail "the host did not take Ctrl+Alt+D"
vx_until 30 "row 'r.data.keys === \"Ctrl+Alt+D\" && r.data.button === \"Change\"'" || vx_fail "the row does not show Ctrl+Alt+D"
tray_title | grep -qF 'Voxlet — hold Ctrl+Alt+D to dictate' || vx_fail "tray title after the change: $(tray_title)"
[ "$(seen ptt-press)" = 0 ] || vx_fail "a round started before any chord was held"

# It works in another application right away.
vx_start_pad Notes
xdotool key ctrl+alt+d
vx_until 30 'test "$(seen ptt-release)" -ge 1' || vx_fail "Ctrl+Alt+D started no round"
kill "$VX_PID" "$holder" 2>/dev/null
echo "chord taken: the console asked, Ctrl+Alt+D works"

# Without a session bus there is no single-instance guard, so start-up refuses to go on.
code=0
DBUS_SESSION_BUS_ADDRESS=unix:path=$VX_TMP/no-bus timeout 120 "$BUILD/voxlet" >"$VX_TMP/no-bus.log" 2>&1 || code=$?
[ "$code" != 0 ] && [ "$code" != 124 ] || vx_fail "start-up without a session bus did not fail (code $code)"
grep -q 'voxlet: fatal: no session bus' "$VX_TMP/no-bus.log" || vx_fail "no clear message: $(cat "$VX_TMP/no-bus.log")"
echo "no bus: $(head -1 "$VX_TMP/no-bus.log")"
