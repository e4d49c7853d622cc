#!/usr/bin/env bash
# On GNOME Shell a chord of the user's own (stored as Ctrl+Alt+D) is what the host has the Shell
# extension take: each way of letting go of it ends the hold once (when the first of its
# modifiers comes up), the default chord and the chord with another modifier held as well do
# nothing, the chord is taken again when the extension is turned off and on, and it is free once
# the program quits; while the host holds the extension no other program gets anything of it.
# Meanwhile the console, never shown, is parked in a window the extension keeps drawn,
# transparent and without the focus: its page runs at full speed (timers, animation frames,
# WebKit's mock microphone opens), and a second launch shows it, its page still alive.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_gnome
export VX_QUIET_CONSOLE=1
mkdir -p "$XDG_CONFIG_HOME/voxlet"
printf 'shortcut=Ctrl+Alt+D\n' >"$XDG_CONFIG_HOME/voxlet/host.conf"
vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Chord Field'
vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
vx_until 30 'test "$(vx_gnome_focused)" = watched_field.py' || vx_fail "the field did not get the focus: $(vx_gnome_focused)"
vx_keys "shot $TEST_OUTPUT/wayland-gnome-unparked.png"
export VOXLET_TEST_MOCK_CAPTURE=1
VX_EXTRA_SCRIPT=$vx_here/hidden_probe.js vx_start_voxlet
vx_until 30 'test "$(vx_gnome_focused)" = watched_field.py' || vx_fail "the field lost the focus to the parked console: $(vx_gnome_focused)"
vx_has 'r.kind === "host" && r.event === "chord-registered" && r.chord === "Ctrl+Alt+D"' \
  || vx_fail "the stored chord was not registered: $(grep chord-registered "$VX_OBSERVE")"
vx_gnome_shell_call GrabChord '<Control><Alt>d' | grep -q taken || vx_fail "the shell does not hold Ctrl+Alt+D for the host"
# Another program gets nothing of the extension while the host holds it.
for call in "GetClipboard" "FocusedApp" "SetClipboard stolen" "Key 30 true" "SetPill recording 1.0"; do
  # shellcheck disable=SC2086
  refusal=$(vx_gnome_shell_call $call 2>&1 || true)
  grep -q AccessDenied <<<"$refusal" || vx_fail "another program's $call was answered: $refusal"
done
main_count() { vx_count "r.kind === 'observe' && r.window === 'main' && r.event === '$1'"; }

holds=0
for order in "up d|up alt|up ctrl" "up ctrl|up alt|up d" "up alt|up d|up ctrl"; do
  vx_keys "down ctrl" "down alt" "down d"
  vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" $((holds + 1)) \
    || vx_fail "no ptt-press for the hold let go as: $order"
  IFS='|' read -r -a steps <<<"$order"
  vx_keys "${steps[@]}"
  vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" $((holds + 1)) \
    || vx_fail "no ptt-release for the hold let go as: $order"
  holds=$((holds + 1))
done
vx_keys "down ctrl" "down shift" "tap space" "up shift" "up ctrl"
vx_keys "down ctrl" "down alt" "down shift" "tap d" "up shift" "up alt" "up ctrl"
# A last hold: each press and release before it has reached the host by the time its own has.
vx_keys "down ctrl" "down alt" "down d" "up d" "up alt" "up ctrl"
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" $((holds + 1)) \
  || vx_fail "no ptt-release for the last hold"
[ "$(main_count ptt-press)" = $((holds + 1)) ] && [ "$(main_count ptt-release)" = $((holds + 1)) ] \
  || vx_fail "expected $((holds + 1)) presses and releases, got $(main_count ptt-press) and $(main_count ptt-release)"
[ -z "$(vx_field_text)" ] || vx_fail "the chord's keys reached the field: \"$(vx_field_text)\""

vx_wait 180 vx_has 'r.kind === "report" && r.data.probe === "hidden"' || vx_fail "the probe did not report"
report=$(grep '"probe":"hidden"' "$VX_OBSERVE")
echo "hidden console on GNOME Shell: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.timersPerSecond >= 20')" = 1 ] || vx_fail "timers throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.framesPerSecond >= 20')" = 1 ] || vx_fail "animation frames throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.mic === "open:live"')" = 1 ] || vx_fail "microphone did not open: $report"
# Nothing of the parked console shows: the screen below the field's window (120,100 520x160),
# where the shell placed the parked one, looks as it did before the program came.
unchanged() {
  vx_keys "shot $TEST_OUTPUT/wayland-gnome-parked.png"
  changed=$(compare -metric AE -fuzz 2% "$TEST_OUTPUT/wayland-gnome-unparked.png[1280x440+0+280]" \
    "$TEST_OUTPUT/wayland-gnome-parked.png[1280x440+0+280]" null: 2>&1 || true)
  [ "$changed" = 0 ]
}
unchanged || vx_fail "the parked console showed: $changed pixels changed (see wayland-gnome-parked.png)"
# The extension turned off and on again while the program runs: the chord is taken again.
gsettings set org.gnome.shell enabled-extensions "[]"
vx_until 30 '! vx_gnome_shell_call HeldModifiers' || vx_fail "the extension did not go when turned off"
gsettings set org.gnome.shell enabled-extensions "['voxlet@northpier.com']"
vx_wait 30 vx_gnome_shell_call HeldModifiers || vx_fail "the extension did not come back"
# Held until one gets through: the program takes the chord again once it sees the extension back.
hold_heard() {
  vx_keys "down ctrl" "down alt" "down d" "up d" "up alt" "up ctrl"
  vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" $((holds + 2))
}
vx_wait 30 hold_heard || vx_fail "no hold once the extension came back: $(grep -i extension "$VX_TMP/voxlet.log")"
# Once the pill of that hold has gone, the screen is as it was.
vx_wait 60 unchanged || vx_fail "the parked console showed once the extension came back: $changed pixels changed"

# A second launch shows the console as a window of its own, which takes the focus, and its page
# moved out of the parked window alive: it still hears the chord.
"$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'vx_gnome_focused | grep -qv watched_field.py' || vx_fail "the second launch did not bring the console up"
shown() { ! unchanged; }
vx_wait 30 shown || vx_fail "the console shown by the second launch is not on the screen"
presses=$(main_count ptt-press)
vx_keys "down ctrl" "down alt" "down d" "up d" "up alt" "up ctrl"
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" $((presses + 1)) \
  || vx_fail "the shown console's page did not hear the chord"

kill "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null
vx_until 30 '[ "$(vx_gnome_shell_call GrabChord "<Control><Alt>d")" = "('"''"',)" ]' \
  || vx_fail "the shell still held Ctrl+Alt+D after the program quit: $(vx_gnome_shell_call GrabChord '<Control><Alt>d')"
echo "GNOME Shell: the stored Ctrl+Alt+D pressed and let go, once each for $((holds + 1)) holds; the others did nothing; taken again after the extension came back"
