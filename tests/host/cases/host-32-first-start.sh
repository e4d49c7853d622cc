#!/usr/bin/env bash
# First start: with nothing stored, a console that was never shown leaves no geometry behind at
# exit (a saved default would pin the window to the screen's corner forever); once shown, where
# the window manager put it is what is saved.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1
state=$XDG_CONFIG_HOME/com.northpier.voxlet/.window-state.json

stop_voxlet() {
  kill -TERM "$VX_PID"
  timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "SIGTERM did not end the program"
}

vx_start_voxlet
stop_voxlet
if [ -f "$state" ]; then
  node -e 'process.exit(JSON.parse(require("fs").readFileSync(process.argv[1])).main === undefined ? 0 : 1)' "$state" \
    || vx_fail "a console never shown saved its geometry: $(cat "$state")"
fi

# Shown by a second launch, placed by the window manager, then closed (hidden) and the program
# ended: the saved geometry is the one the window had on screen.
: >"$VX_OBSERVE"
vx_start_voxlet
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w >= 1280) print id}'
  done | head -1; }
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown"
xdotool windowmove "$(main_window)" 70 40
main_at() { xwininfo -id "$(main_window)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'; }
vx_until 30 'test "$(main_at | cut -d" " -f1-2)" = "70 40"' || vx_fail "main did not move: $(main_at)"
seen=$(main_at)
# The program learns of the move from its own event queue; closing hides main, which reads the
# geometry once more from the window itself.
xdotool windowactivate --sync "$(main_window)" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
vx_until 60 'test -z "$(main_window)"' || vx_fail "close did not hide main"
stop_voxlet
[ -f "$state" ] || vx_fail "no geometry saved after main was shown"
saved=$(node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1])).main; console.log(s.x, s.y, s.width, s.height)' "$state")
[ "$saved" = "$seen" ] || vx_fail "saved $saved, the window was at $seen"
