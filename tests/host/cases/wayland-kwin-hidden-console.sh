#!/usr/bin/env bash
# On KWin, as on sway, the console is parked in a one-pixel layer-shell surface while `main` is
# hidden, and the page still runs at full speed: timers and animation frames not throttled, the
# microphone (WebKit's mock device) open with `main` never shown.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_kwin

export VOXLET_TEST_MOCK_CAPTURE=1
VX_EXTRA_SCRIPT=$vx_here/hidden_probe.js vx_start_voxlet
vx_wait 180 vx_has 'r.kind === "report" && r.data.probe === "hidden"' || vx_fail "the probe did not report"
report=$(grep '"probe":"hidden"' "$VX_OBSERVE")
echo "hidden console on KWin: $report"
# KWin's windows of ours: the parked console's one pixel and nothing else (main never shown).
ours=$(vx_kwin_windows | grep ' voxlet ' || true)
[ "$ours" = '- voxlet "" 0 0 1 1' ] || vx_fail "windows of ours other than the parked console: $ours"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.timersPerSecond >= 20')" = 1 ] || vx_fail "timers throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.framesPerSecond >= 20')" = 1 ] || vx_fail "animation frames throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.mic === "open:live"')" = 1 ] || vx_fail "microphone did not open: $report"
