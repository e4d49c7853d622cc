#!/usr/bin/env bash
# On sway a dictated text reaches a native Wayland terminal (foot) the way it pastes there,
# Ctrl+Shift+V: foot runs a raw-mode `cat` into a file, so the file holds exactly the bytes the
# paste delivered (a Ctrl+V would arrive as a ^V byte).
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_sway
export VX_QUIET_CONSOLE=1

inserted='echo "Grüße aus Köln, 日本" && ls -la ~/notes | grep -v "a b"'
cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) window.__vxtest.insertEachRelease(window.__vxtest.values.inserted);
SCRIPT
vx_page_values inserted="$inserted"

vx_spawn foot env LANG=C.UTF-8 foot "$vx_here/terminal_sink.sh" "$VX_TMP/foot.out" "$VX_TMP/foot.raw"
vx_wait 60 test -e "$VX_TMP/foot.raw" || vx_fail "foot did not start its sink"
vx_until 30 'test "$(vx_sway_focused)" = foot' || vx_fail "foot did not get the focus: $(vx_sway_focused)"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
vx_wl_chord_down
vx_wl_chord_up
foot_text() { cat "$VX_TMP/foot.out"; }
vx_until 60 'test "$(foot_text)" = "$inserted"' \
  || vx_fail "foot got \"$(foot_text | od -c | head -5)\", expected \"$inserted\"; $(grep -e insert "$VX_OBSERVE" | tail -3)"
grim "$TEST_OUTPUT/wayland-sway-terminal.png"
echo "foot: the text arrived whole with Ctrl+Shift+V"
