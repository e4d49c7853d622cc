#!/usr/bin/env bash
# On sway the console is parked in a one-pixel layer-shell surface under every window while
# `main` is hidden, and the page still runs at full speed: its timers and animation frames are
# not throttled, and the microphone (WebKit's mock device) opens with `main` never shown. Prints
# what the parked page costs: the host's and its web processes' CPU while nothing happens. Each
# way of letting go of the chord ends the hold once; a second launch then shows the console.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_sway

export VOXLET_TEST_MOCK_CAPTURE=1
VX_EXTRA_SCRIPT=$vx_here/hidden_probe.js vx_start_voxlet
vx_wait 180 vx_has 'r.kind === "report" && r.data.probe === "hidden"' || vx_fail "the probe did not report"
report=$(grep '"probe":"hidden"' "$VX_OBSERVE")
echo "hidden console on sway: $report"
# Never shown: sway has no window of ours (the pill and the parked console are layer surfaces).
[ -z "$(swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == "voxlet" or .name? == "Voxlet") | .id')" ] \
  || vx_fail "main was shown: $(swaymsg -t get_tree | jq -c '.. | objects | select(.app_id? == "voxlet")')"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.timersPerSecond >= 20')" = 1 ] || vx_fail "timers throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.framesPerSecond >= 20')" = 1 ] || vx_fail "animation frames throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.mic === "open:live"')" = 1 ] || vx_fail "microphone did not open: $report"

# Each way of letting go of the chord gives one ptt-press and one ptt-release, never a second
# round: Space first, or the modifiers first (sway then ends the hold with the last of them).
for order in "up space|up shift|up ctrl" "up shift|up ctrl|up space" "up ctrl|up shift|up space"; do
  presses=$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"')
  releases=$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-release"')
  vx_wl_chord_down
  vx_wait 30 vx_has 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"' $((presses + 1)) \
    || vx_fail "no ptt-press for the hold let go as: $order"
  IFS='|' read -r -a steps <<<"$order"
  vx_keys "${steps[@]}"
  vx_wait 30 vx_has 'r.kind === "observe" && r.window === "main" && r.event === "ptt-release"' $((releases + 1)) \
    || vx_fail "no ptt-release for the hold let go as: $order"
  # sway sends a binding event as it handles the key; by the time a later key is handled, the
  # events for this hold are on their way to the host, which handles them in order.
  vx_keys "tap a"
  [ "$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"')" = $((presses + 1)) ] \
    || vx_fail "more than one ptt-press for the hold let go as: $order"
  [ "$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-release"')" = $((releases + 1)) ] \
    || vx_fail "more than one ptt-release for the hold let go as: $order"
done
echo "one press and one release for each way of letting go"
# The modifiers must match exactly: with Alt held as well the chord is not the program's.
presses=$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"')
vx_keys "down ctrl" "down alt" "down shift" "tap space" "up shift" "up alt" "up ctrl" "tap a"
[ "$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"')" = "$presses" ] \
  || vx_fail "Ctrl+Alt+Shift+Space started a round"

# The figure, not a check: CPU of the host and its web processes over a few idle seconds.
ticks() {
  local pid total=0
  for pid in "$VX_PID" $(pgrep -P "$VX_PID"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
window_s=5
first=$(ticks)
sleep "$window_s"
echo "idle with the console parked: $(( ($(ticks) - first) * 100 / $(getconf CLK_TCK) / window_s ))% of one core"

# A second launch shows the console as a window of its own: the page moves out of its parking
# surface into `main` alive, and still hears the chord.
"$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 '[ -n "$(swaymsg -t get_tree | jq -r ".. | objects | select(.app_id? == \"voxlet\" and .visible? == true) | .id")" ]' \
  || vx_fail "the second launch did not show the console: $(swaymsg -t get_tree | jq -c '.. | objects | select(.app_id? != null) | {app_id, visible}')"
presses=$(vx_count 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"')
vx_wl_chord_down
vx_wl_chord_up
vx_wait 30 vx_has 'r.kind === "observe" && r.window === "main" && r.event === "ptt-press"' $((presses + 1)) \
  || vx_fail "the shown console's page did not hear the chord"
grim "$TEST_OUTPUT/wayland-sway-console-shown.png"
echo "the console shown by a second launch runs on"
