#!/usr/bin/env bash
# A dictation while the console window is minimised: the page gets no animation frames then, yet
# the pill's bars must keep moving. The chord is held over real speech through the private
# microphone; the overlay must receive a moving spectrum (many distinct frames) and the round
# must go through.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1  # the case shows and minimises main itself
vx_start_dictation_host

main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w >= 1000) print id}'
  done | head -1; }
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown"
main=$(main_window)
xdotool windowminimize --sync "$main" 2>/dev/null || xdotool windowminimize "$main"
vx_until 30 'xwininfo -id "$main" | grep -q "Map State: IsUnMapped"' || vx_fail "main was not minimised"

vx_mark hold
VX_HOLD_SCREENSHOT=$TEST_OUTPUT/minimised-console-dictation.png vx_hold_and_speak
# Frames delivered to the pill during the hold, counted by their distinct contents: a frozen
# loop sends none (or the same few), a live one tens over the seconds of speech.
distinct=$(node -e '
  const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
  const from = lines.findIndex((r) => r.kind === "mark" && r.name === "hold");
  const frames = lines.slice(from).filter((r) => r.kind === "observe" && r.window === "overlay" && r.event === "mic-spectrum");
  console.log(new Set(frames.map((r) => JSON.stringify(r.payload))).size);
' "$VX_OBSERVE")
[ "$distinct" -ge 10 ] || vx_fail "the pill got $distinct distinct spectrum frames during a ${VX_HOLD_MS} ms hold"
vx_until 120 'vx_has "r.kind === \"report\" && r.data && r.data.round === \"transcribe\""' || vx_fail "the round was not transcribed"
xwininfo -id "$main" | grep -q "Map State: IsUnMapped" || vx_fail "main came back up during the round"
echo "minimised console: $distinct distinct spectrum frames over a ${VX_HOLD_MS} ms hold"
