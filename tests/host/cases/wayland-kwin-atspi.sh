#!/usr/bin/env bash
# On a KWin that runs no script of ours (here its session bus refuses KWin's scripting interface,
# as a desktop's bus policy may), the host says at start that it names programs by the
# accessibility tree, and a round's context is still the focused native field's program: AT-SPI's
# active application, matched to its desktop entry.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
VX_KWIN_SCRIPTING=0 vx_start_kwin
export VX_QUIET_CONSOLE=1
gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.isScriptLoaded x \
  >/dev/null 2>&1 && vx_fail "KWin's scripting still answers on the session bus"

vx_named_field
field_focused() { [ "$(vx_gnome_focused)" = watched_field.py ]; }
vx_wait 30 field_focused || vx_fail "the field did not get the focus: $(vx_gnome_focused)"

vx_start_voxlet
grep -qF 'voxlet: KWin did not run the script that names the active window' "$VX_TMP/voxlet.log" \
  || vx_fail "the host did not say that KWin ran no script: $(grep -i kwin "$VX_TMP/voxlet.log")"
grep -qF 'Application name: accessibility (AT-SPI)' "$VX_TMP/voxlet.log" \
  || vx_fail "the host did not name programs by the accessibility tree: $(grep 'Wayland:' "$VX_TMP/voxlet.log")"
field_focused || vx_fail "the host took the focus at start: $(vx_gnome_focused)"

vx_wl_chord_down
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" \
  || vx_fail "the chord started no round"
vx_wl_chord_up
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" || vx_fail "no ptt-release"
context=$(vx_value "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" r.payload)
[ "$context" = 'Wayland Test Field' ] || vx_fail "the round's context is \"$context\", not the field's program"
echo "KWin without scripts: the round's context \"$context\", from the accessibility tree"
