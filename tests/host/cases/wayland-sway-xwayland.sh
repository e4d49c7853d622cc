#!/usr/bin/env bash
# On sway an X11 program under XWayland is a target like a native one: with a GTK field running
# on X11 (GDK_BACKEND=x11) focused, the chord through sway's bindings starts and ends a round that
# names the field's program, the text lands in the field through the virtual keyboard, and the
# user's clipboard comes back after it.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
VX_XWAYLAND=1 vx_start_sway
export VX_QUIET_CONSOLE=1

cat >"$XDG_DATA_HOME/applications/voxlet-test-field.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=X11 Test Field
Exec=/bin/true
StartupWMClass=watched_field.py
ENTRY
cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) window.__vxtest.insertOnRelease(['Über XWayland, 日本.']);
SCRIPT

vx_spawn field env GDK_BACKEND=x11 DISPLAY="$VX_XWAYLAND_DISPLAY" /usr/bin/python3 "$vx_here/watched_field.py" entry 'X11 Field'
vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the X11 field did not start: $(cat "$VX_TMP/field.log")"
field_shell() { swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) | .shell'; }
vx_until 30 'test "$(field_shell)" = xwayland' || vx_fail "the X11 field did not get the focus: $(vx_sway_focused)"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet

copied='copied in an X11 session'
wl-copy "$copied"
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "$copied"' || vx_fail "wl-copy did not take the clipboard"
vx_wl_chord_down
vx_wl_chord_up
vx_until 60 'test "$(vx_field_text)" = "Über XWayland, 日本."' \
  || vx_fail "the X11 field holds \"$(vx_field_text)\"; $(grep -e insert "$VX_OBSERVE" | tail -3)"
vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press' && r.payload === 'X11 Test Field'" \
  || vx_fail "the press did not name the X11 field's program: $(grep ptt-press "$VX_OBSERVE" | head -1)"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'")" = 1 ] \
  || vx_fail "expected one ptt-release: $(grep ptt-release "$VX_OBSERVE")"
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "$copied"' \
  || vx_fail "the clipboard holds \"$(wl-paste -n 2>&1)\", expected the user's \"$copied\" back"
test "$(field_shell)" = xwayland || vx_fail "the X11 field lost the focus: $(vx_sway_focused)"
echo "xwayland: the chord and the paste reached an X11 field under sway; clipboard given back"
