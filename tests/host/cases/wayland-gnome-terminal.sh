#!/usr/bin/env bash
# On GNOME Shell a dictated text reaches a native Wayland terminal (foot) the way it pastes there,
# Ctrl+Shift+V, sent by the Shell extension's keyboard: foot runs a raw-mode `cat` into a file, so
# the file holds exactly the bytes the paste delivered (a Ctrl+V would arrive as a ^V byte).
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_gnome
export VX_QUIET_CONSOLE=1

inserted='echo "Grüße aus Köln, 日本" && ls -la ~/notes | grep -v "a b"'
cat >"$VX_TMP/paste.js" <<SCRIPT
if (window.__voxlet.window.label === 'main') {
  const v = window.__voxlet;
  v.listen('ptt-release', () => v.invoke('insert_text', { text: $(node -e 'console.log(JSON.stringify(process.argv[1]))' "$inserted") })
    .then(() => v.testReport({ step: 'inserted' }), (error) => v.testReport({ step: 'insert-failed', error: String(error) })));
}
SCRIPT

vx_spawn foot env LANG=C.UTF-8 foot "$vx_here/terminal_sink.sh" "$VX_TMP/foot.out" "$VX_TMP/foot.raw"
vx_wait 60 test -e "$VX_TMP/foot.raw" || vx_fail "foot did not start its sink"
vx_until 30 'vx_gnome_shell_call FocusedApp | grep -q "'"'foot'"'"' || vx_fail "foot did not get the focus: $(vx_gnome_shell_call FocusedApp)"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
vx_wl_chord_down
vx_wl_chord_up
foot_text() { cat "$VX_TMP/foot.out"; }
vx_until 60 'test "$(foot_text)" = "$inserted"' \
  || vx_fail "foot got \"$(foot_text | od -c | head -5)\", expected \"$inserted\"; $(grep -e insert "$VX_OBSERVE" | tail -3)"
vx_keys "shot $TEST_OUTPUT/wayland-gnome-terminal.png"
echo "foot on GNOME Shell: the text arrived whole with Ctrl+Shift+V"
