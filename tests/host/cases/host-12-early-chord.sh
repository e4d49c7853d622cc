#!/usr/bin/env bash
# The launcher holds the chord before it loads the host's libraries: while the host is still
# loading (held back here at the launcher's test gate) the chord pressed in a text field types
# nothing there, and the host takes that press once it runs. Without its library beside it the
# launcher says where it looked and leaves with 1.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1

vx_start_field entry "Early Field"
gate=$VX_TMP/gate
mkfifo "$gate"
vx_start_tray_watcher
VOXLET_TEST_LAUNCH_GATE=$gate VOXLET_TEST_OBSERVE=$VX_OBSERVE VOXLET_TEST_SCRIPT=$vx_here/ready.js \
  VOXLET_TEST_NO_SERVICE_START=1 vx_spawn voxlet "$BUILD/voxlet"
VX_PID=$VX_LAST_PID

vx_wait 30 grep -q "at the test gate" "$VX_TMP/voxlet.log" || vx_fail "the launcher did not reach the gate"
grep -q "at the test gate, the chord held" "$VX_TMP/voxlet.log" || vx_fail "$(cat "$VX_TMP/voxlet.log")"
# Held: another program's grab of the chord is refused while the launcher waits at the gate.
vx_until 30 '! timeout 5 "$BUILD/voxlet-test-chord-holder" >"$VX_TMP/probe.log" 2>&1 && grep -q BadAccess "$VX_TMP/probe.log"' \
  || vx_fail "the chord was not held before the host loaded: $(cat "$VX_TMP/probe.log")"
[ "$(vx_count 'r.kind === "host"')" = 0 ] || vx_fail "the host ran before the gate opened"

xdotool windowactivate --sync "$VX_FIELD" 2>/dev/null || true
vx_until 30 'test "$(xdotool getactivewindow)" = "$VX_FIELD"' || vx_fail "the field did not get the focus"
xdotool type a
xdotool key ctrl+shift+space
xdotool type b
# Keys reach the field in order: once "b" is in, a space from the chord would be too.
vx_until 30 'test "$(vx_field_text)" = ab' || vx_fail "the field holds \"$(vx_field_text)\", not \"ab\""

echo open >"$gate"
vx_wait 90 vx_has 'r.kind === "host" && r.event === "started"' || vx_fail "voxlet did not finish start-up"
vx_until 30 "vx_has 'r.kind === \"host\" && r.event === \"chord-down\"'" || vx_fail "the press made while the host loaded was lost"
vx_has 'r.kind === "host" && r.event === "chord-registered" && r.held_at < r.at' \
  || vx_fail "the chord was not held before the host registered it: $(grep chord-registered "$VX_OBSERVE")"
[ "$(vx_field_text)" = ab ] || vx_fail "the field holds \"$(vx_field_text)\" after the host ran"
kill "$VX_PID"

# A launcher without its library.
mkdir "$VX_TMP/alone"
cp "$BUILD/voxlet" "$VX_TMP/alone/voxlet"
status=0
out=$(timeout 30 "$VX_TMP/alone/voxlet" 2>&1) || status=$?
[ "$status" = 1 ] || vx_fail "the launcher without its library left with $status: $out"
grep -qF "libvoxlet-host.so was found neither in $VX_TMP/alone nor in $VX_TMP/alone/../lib/voxlet" <<<"$out" \
  || vx_fail "the launcher without its library said: $out"
echo "early chord: held before the host loaded, kept out of the focused field, the press taken once the host ran"
