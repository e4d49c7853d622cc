#!/usr/bin/env bash
# With `main` never shown, the console page still runs at full speed: its timers and animation
# frames are not throttled and the microphone (WebKit's mock device here) opens at start.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
# No VX_QUIET_CONSOLE here: with the microphone granted and nobody to sign in, the console
# must not show main by itself.

# hidden_probe.js reports the page's best second of timers and animation frames, and the microphone.
export VOXLET_TEST_MOCK_CAPTURE=1
VX_EXTRA_SCRIPT=$vx_here/hidden_probe.js vx_start_voxlet
vx_wait 180 vx_has 'r.kind === "report" && r.data.probe === "hidden"' || vx_fail "the probe did not report"
report=$(grep '"probe":"hidden"' "$VX_OBSERVE")
echo "hidden console: $report"
# Never shown: no window of 1280x720 or larger is viewable on the screen.
! vx_main_visible || vx_fail "main was shown"
# A throttled hidden page gets about one timer tick and no animation frames a second; a live one
# 100 ticks and 60 frames (less on a loaded machine, hence the margin).
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.timersPerSecond >= 20')" = 1 ] || vx_fail "timers throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.framesPerSecond >= 20')" = 1 ] || vx_fail "animation frames throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.mic === "open:live"')" = 1 ] || vx_fail "microphone did not open: $report"
