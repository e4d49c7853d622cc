#!/usr/bin/env bash
# On sway a chord of the user's own (stored as Ctrl+Alt+D) is what the host binds: it presses
# and lets go, and the default chord then does nothing. The program's sway bindings go when it
# quits.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_sway
export VX_QUIET_CONSOLE=1
mkdir -p "$XDG_CONFIG_HOME/voxlet"
printf 'shortcut=Ctrl+Alt+D\n' >"$XDG_CONFIG_HOME/voxlet/host.conf"
vx_start_voxlet
vx_has 'r.kind === "host" && r.event === "chord-registered" && r.chord === "Ctrl+Alt+D"' \
  || vx_fail "the stored chord was not registered: $(grep chord-registered "$VX_OBSERVE")"
main_count() { vx_count "r.kind === 'observe' && r.window === 'main' && r.event === '$1'"; }
vx_keys "down ctrl" "down alt" "down d"
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" || vx_fail "Ctrl+Alt+D did not press"
vx_keys "up d" "up alt" "up ctrl"
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" || vx_fail "Ctrl+Alt+D did not let go"
vx_keys "down ctrl" "down shift" "tap space" "up shift" "up ctrl" "tap a"
[ "$(main_count ptt-press)" = 1 ] || vx_fail "the default chord pressed too: $(main_count ptt-press) presses"

# Quitting takes the bindings away: sway no longer finds them to remove.
kill "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null
for binding in "--no-repeat Ctrl+Alt+d" "--release Ctrl+Alt+d"; do
  ! swaymsg "unbindsym $binding" >/dev/null 2>&1 || vx_fail "sway still had the binding $binding after the program quit"
done
echo "sway: the stored Ctrl+Alt+D pressed and let go; the default chord did nothing"
