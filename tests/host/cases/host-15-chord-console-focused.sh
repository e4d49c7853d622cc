#!/usr/bin/env bash
# The chord while the console window itself has the focus: the key grab that catches the chord
# takes the keyboard from the focused window for the length of the hold, which the window sees
# as losing the focus. That must not end the round: one round runs for the whole hold, the pill
# shows while it does, and the take sent for clean-up is as long as the hold.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1  # the case shows main itself
vx_start_dictation_host

main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w >= 1000) print id}' || true
  done | head -1; }
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown"
main=$(main_window)
vx_until 30 'test "$(xdotool getactivewindow)" = "$main"' || vx_fail "main did not get the focus"

seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
reports() { vx_count "r.kind === 'report' && r.data && $1"; }

vx_hold_and_speak
vx_until 30 'test "$(seen main ptt-release)" -ge 1' || vx_fail "no ptt-release"
vx_until 120 'test "$(seen main flow-idle)" -ge 1' || vx_fail "the round never ended"
vx_quiet "$VX_OBSERVE" 2 || true
banners=$(grep '"banner"' "$VX_OBSERVE" | tail -2 || true)
[ "$(reports 'typeof r.data.banner === "string" && r.data.banner.includes("No speech")')" = 0 ] \
  || vx_fail "the round was cut short: $banners"
[ "$(seen main flow-idle)" = 1 ] || vx_fail "expected one round, got $(seen main flow-idle) flow-idle"
[ "$(reports 'r.data.round === "transcribe"')" = 1 ] || vx_fail "expected one transcription: $(grep '"round"' "$VX_OBSERVE")"
# The pill was up and listening for the hold, then worked on the take.
pill=$(vx_values "r.kind === 'report' && r.window === 'overlay' && r.data && r.data.pill" r.data.pill | uniq | paste -sd ' ' -)
[[ "$pill" == *"listening processing"* ]] || vx_fail "the pill went: $pill"
take=$(vx_value "r.kind === 'report' && r.data && typeof r.data.take === 'number'" r.data.take) \
  || vx_fail "the page reported no take"
# The take starts once the page hears the press and ends at the release, so it is a little
# shorter than the hold seen from here; a take cut by a lost focus is a fraction of it.
[ "$take" -ge $((VX_HOLD_MS * 3 / 4)) ] && [ "$take" -le $((VX_HOLD_MS + 1500)) ] \
  || vx_fail "the take lasted $take ms for a hold of $VX_HOLD_MS ms"
echo "console focused: one round, pill $pill, take $take ms for a hold of $VX_HOLD_MS ms"
