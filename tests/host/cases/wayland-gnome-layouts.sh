#!/usr/bin/env bash
# On GNOME Shell with the user's input sources Russian first (ru,us), the paste still lands: the
# host reads the seat's keymap, finds no V in the Russian layout and has the Shell extension's
# keyboard press the Latin layout's V key by its code, which GTK takes as Ctrl+V in any layout.
# The text itself (Cyrillic, symbols, CJK) travels through the shell's clipboard whole.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
XKB_DEFAULT_LAYOUT=ru,us vx_start_gnome
export VX_QUIET_CONSOLE=1

inserted='Привет, мир — ж€v 日本 ok.'
cat >"$VX_TMP/paste.js" <<SCRIPT
if (window.__voxlet.window.label === 'main') {
  const v = window.__voxlet;
  v.listen('ptt-release', () => v.invoke('insert_text', { text: $(node -e 'console.log(JSON.stringify(process.argv[1]))' "$inserted") }));
}
SCRIPT
vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Layout Field'
vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
vx_until 30 'test "$(vx_gnome_focused)" = watched_field.py' || vx_fail "the field did not get the focus: $(vx_gnome_focused)"
# The layout really is Russian: a key typed by hand gives a Cyrillic letter (and is taken away).
vx_keys "tap f"
vx_until 30 'test "$(vx_field_text)" = "а"' || vx_fail "the Russian layout is not the active one: the field holds \"$(vx_field_text)\""
vx_keys "tap backspace"
vx_until 30 'test -z "$(vx_field_text)"' || vx_fail "the field kept \"$(vx_field_text)\""
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
vx_wl_chord_down
vx_wl_chord_up
vx_until 60 'test "$(vx_field_text)" = "$inserted"' \
  || vx_fail "the field holds \"$(vx_field_text)\", expected \"$inserted\"; $(grep -e insert "$VX_OBSERVE" | tail -3)"
echo "ru,us on GNOME Shell: the text pasted whole with the Latin layout's V"
