#!/usr/bin/env bash
# Pasting while a non-Latin layout is active. With us,ru and the Russian group locked, Ctrl+V goes
# out on the key that is V in the Latin group: the text lands whole and the keyboard mapping is
# never rewritten. With Russian alone no key carries V, so one key code is borrowed for it at the
# first paste and kept: later pastes rewrite nothing. The code is given back when the program
# ends, and a run that was killed is cleaned up after by the next start.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1
probe=$BUILD/voxlet-test-keymap-probe
# The X server is shared with the cases after this one.
trap 'setxkbmap -layout us 2>/dev/null; "$probe" lock-group 0 2>/dev/null; vx_cleanup' EXIT

inserted='Привет, мир — ж€v 日本 ok'
following='привет, мир — ж€v 日本 ok'
cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) window.__vxtest.insertEachRelease(window.__vxtest.values.inserted);
SCRIPT
vx_page_values inserted="$inserted"

changes() { grep -c changed "$VX_TMP/keymap.log" || true; }
# One round: the chord pressed and let go, the paste it asks for, and the field holding the text
# $1 times over. Prints how many times the mapping changed meanwhile.
paste_round() {
  local before; before=$(changes)
  printf 'down\nup\n' | "$BUILD/voxlet-test-chord-presser" >/dev/null
  # Each paste after the first goes on with the text before the caret: a space, a small letter.
  local want; want=$(printf '%s' "$inserted"; for _ in $(seq 2 "$1"); do printf ' %s' "$following"; done)
  vx_until 60 'test "$(vx_field_text)" = "$want"' \
    || vx_fail "the field holds \"$(vx_field_text)\", expected \"$want\"; $(grep -e insert -e keymap "$VX_OBSERVE" | tail -3)"
  echo $(($(changes) - before))
}
start_observed_voxlet() {
  : >"$VX_OBSERVE"
  VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
  xdotool windowactivate --sync "$VX_FIELD" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow)" = "$VX_FIELD"' || vx_fail "the field did not get the focus"
}
set_layout() {
  setxkbmap -layout "$1"
  "$probe" lock-group "$2"
  vx_quiet "$VX_TMP/keymap.log" 1 || true  # the layout's own mapping changes are over
}

vx_spawn keymap "$probe" watch
vx_wait 30 grep -q ready "$VX_TMP/keymap.log" || vx_fail "the keymap watcher did not start"

# --- us,ru with Russian locked: V exists in the Latin group.
set_layout us,ru 1
vx_start_field entry 'Layout Field'
field_pid=$VX_LAST_PID
start_observed_voxlet
for n in 1 2; do
  rewrites=$(paste_round $n)
  [ "$rewrites" = 0 ] || vx_fail "paste $n under us,ru rewrote the mapping $rewrites times"
done

# --- Russian alone: one borrowed code for the program's life.
kill "$VX_PID"; vx_wait 30 bash -c "! kill -0 $VX_PID" || vx_fail "voxlet did not exit on SIGTERM"
set_layout ru 0
[ "$("$probe" code v)" = 0 ] || vx_fail "the ru layout has a V key here; the case needs one without"
kill "$field_pid"
vx_start_field entry 'Layout Field 2'
start_observed_voxlet
first=$(paste_round 1)
[ "$first" -ge 1 ] || vx_fail "no key code was borrowed for V under ru"
second=$(paste_round 2)
[ "$second" = 0 ] || vx_fail "the second paste under ru rewrote the mapping $second times"
[ "$("$probe" code v)" != 0 ] || vx_fail "the borrowed code went back between pastes"
kill "$VX_PID"; vx_wait 30 bash -c "! kill -0 $VX_PID" || vx_fail "voxlet did not exit on SIGTERM"
[ "$("$probe" code v)" = 0 ] || vx_fail "the borrowed code was not given back at exit"

# --- Killed outright: the code stays behind until the next start gives it back.
start_observed_voxlet
paste_round 3 >/dev/null
kill -9 "$VX_PID"; vx_wait 30 bash -c "! kill -0 $VX_PID" || true
[ "$("$probe" code v)" != 0 ] || vx_fail "expected the killed run's code to be left behind"
start_observed_voxlet
[ "$("$probe" code v)" = 0 ] || vx_fail "the next start did not give back the killed run's code"
echo "paste under us,ru: no rewrite; under ru: $first rewrite(s) at the first paste, none after; given back at exit and after a kill"
