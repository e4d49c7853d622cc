#!/usr/bin/env bash
# Another program holding Ctrl+Shift+Space makes start-up fail with a clear fatal message and a
# non-zero exit, and no tray item is left behind; so does a missing session bus.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
vx_start_tray_watcher
vx_spawn holder "$BUILD/voxlet-test-chord-holder"
vx_wait 60 grep -q holding "$VX_TMP/holder.log" || vx_fail "the chord holder did not start"

code=0
timeout 120 "$BUILD/voxlet" >"$VX_TMP/voxlet.log" 2>&1 || code=$?
[ "$code" != 0 ] && [ "$code" != 124 ] || vx_fail "start-up did not fail (code $code)"
grep -q 'voxlet: fatal: .*already taken' "$VX_TMP/voxlet.log" || vx_fail "no clear fatal message"
[ ! -s "$VX_TMP/tray.txt" ] || vx_fail "a tray item was registered: $(cat "$VX_TMP/tray.txt")"
echo "chord taken: $(grep fatal "$VX_TMP/voxlet.log")"

# Without a session bus there is no single-instance guard, so start-up refuses to go on.
code=0
DBUS_SESSION_BUS_ADDRESS=unix:path=$VX_TMP/no-bus timeout 120 "$BUILD/voxlet" >"$VX_TMP/no-bus.log" 2>&1 || code=$?
[ "$code" != 0 ] && [ "$code" != 124 ] || vx_fail "start-up without a session bus did not fail (code $code)"
grep -q 'voxlet: fatal: no session bus' "$VX_TMP/no-bus.log" || vx_fail "no clear message: $(cat "$VX_TMP/no-bus.log")"
echo "no bus: $(head -1 "$VX_TMP/no-bus.log")"
