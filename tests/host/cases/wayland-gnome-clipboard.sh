#!/usr/bin/env bash
# The user's clipboard survives a dictation on GNOME Shell 43 with its XWayland, as on X11: the
# host holds the clipboard on XWayland, which the shell bridges to its Wayland programs. What an
# XWayland program copied (a text, an image larger than a pipe's buffer and a file list at once)
# and what a native Wayland program copied with wl-copy read back byte for byte through wl-paste
# after a paste into a native GTK entry, and after one into foot, which the accessibility tree
# cannot read, so only the shell's asking for the text tells the host the paste arrived. An
# empty clipboard is empty again; with "keep the dictated text" the text stays.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
VX_GNOME_XWAYLAND=1 vx_start_gnome
export VX_QUIET_CONSOLE=1

cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.__vxtest.insertOnRelease(['One.', 'Two.', 'Three.', 'Four.', { text: 'Five.', keep_clipboard: true }, 'in foot']);
}
SCRIPT

vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Clip Field' maximized
vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
field_focused() { [ "$(vx_gnome_focused)" = watched_field.py ]; }
vx_wait 30 field_focused || vx_fail "the field did not get the focus: $(vx_gnome_focused)"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
grep -q 'voxlet: Wayland: Shortcut: GNOME Shell extension · Paste: GNOME Shell extension · Clipboard: XWayland · ' \
  "$VX_TMP/voxlet.log" || vx_fail "the host did not hold the clipboard on XWayland: $(grep -i 'wayland' "$VX_TMP/voxlet.log")"

# What the user copied in an XWayland program: a text (two text types), a picture larger than a
# pipe holds at once (64 KiB), and a file list.
printf 'MY-CLIP-123 — grüße' >"$VX_TMP/text"
convert -size 160x160 xc: +noise Random "$VX_TMP/image.png" || vx_fail "no test image"
[ "$(stat -c %s "$VX_TMP/image.png")" -gt 65536 ] || vx_fail "the test image is only $(stat -c %s "$VX_TMP/image.png") bytes"
printf 'file:///tmp/a%%20b.txt\r\nfile:///tmp/c.txt\r\n' >"$VX_TMP/files"
types=('text/plain;charset=utf-8=text' UTF8_STRING=text image/png=image.png text/uri-list=files)
read_types=('text/plain;charset=utf-8=text' image/png=image.png text/uri-list=files)
own() {
  local args=() t
  for t in "${types[@]}"; do args+=("${t%=*}=$VX_TMP/${t##*=}"); done
  vx_spawn owner "$BUILD/voxlet-test-clipboard-owner" CLIPBOARD "${args[@]}"
  vx_wait 30 grep -q ready "$VX_TMP/owner.log" || vx_fail "the clipboard owner did not start"
}
# Read as a native Wayland program reads it: wl-paste takes the focus for a moment on GNOME,
# which then goes to the next window, not always the field's.
same_as_before() {
  local t
  for t in "${read_types[@]}"; do
    wl-paste -n -t "${t%=*}" >"$VX_TMP/read" 2>/dev/null || return 1
    cmp -s "$VX_TMP/read" "$VX_TMP/${t##*=}" || return 1
  done
}
# A click at the right end of the field: the focus back, the caret after its text.
refocus() {
  field_focused && return 0
  vx_keys "click 1270 400"
  vx_wait 30 field_focused || vx_fail "the field did not take the focus back: $(vx_gnome_focused)"
}
pasted() {
  expected=$1
  vx_until 60 'test "$(vx_field_text)" = "$expected"' || vx_fail "the field reads \"$(vx_field_text)\", expected \"$expected\""
}
press() { refocus; vx_wl_chord_down; vx_wl_chord_up; }

own
vx_until 30 same_as_before || vx_fail "the XWayland owner's types do not reach Wayland programs: $(wl-paste -l 2>&1 | tr '\n' ' ')"
press
pasted "One."
vx_until 30 same_as_before || vx_fail "the clipboard did not come back whole: $(wl-paste -l 2>&1 | tr '\n' ' ')"
wl-paste -l >"$VX_TMP/types"
for t in "${read_types[@]}"; do grep -qxF "${t%=*}" "$VX_TMP/types" || vx_fail "type ${t%=*} is not offered again"; done

# Copied in a native Wayland program, with one type each time (wl-copy takes the focus for a moment).
wl-copy 'copied with wl-copy ✓'
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "copied with wl-copy ✓"' || vx_fail "wl-copy did not take the clipboard"
press
pasted "One. Two."
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "copied with wl-copy ✓"' \
  || vx_fail "the wl-copy text did not come back: \"$(wl-paste -n 2>&1)\""
wl-copy -t image/png <"$VX_TMP/image.png"
vx_until 30 'wl-paste -l 2>/dev/null | grep -qx image/png' || vx_fail "wl-copy did not take the clipboard with the image"
press
pasted "One. Two. Three."
vx_until 30 'wl-paste -n -t image/png >"$VX_TMP/read" 2>/dev/null && cmp -s "$VX_TMP/read" "$VX_TMP/image.png"' \
  || vx_fail "the wl-copy image did not come back: $(wl-paste -l 2>&1 | tr '\n' ' ')"

# An empty clipboard is empty again after the paste.
wl-copy --clear
vx_until 30 '! wl-paste -l >/dev/null 2>&1' || vx_fail "wl-copy --clear left \"$(wl-paste -l 2>&1)\""
press
pasted "One. Two. Three. Four."
vx_until 30 '! wl-paste -l >/dev/null 2>&1' || vx_fail "the emptied clipboard now holds \"$(wl-paste -n 2>&1)\""

# The user's choice: the dictated text stays on the clipboard.
press
pasted "One. Two. Three. Four. Five."
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = " Five."' \
  || vx_fail "with the text kept the clipboard holds \"$(wl-paste -n 2>&1)\""

# foot, whose text the accessibility tree cannot read: the user's clipboard comes back once the
# shell has asked the host for the text, and foot got the dictated text, not the user's.
own
vx_spawn foot env LANG=C.UTF-8 foot "$vx_here/terminal_sink.sh" "$VX_TMP/foot.out" "$VX_TMP/foot.raw"
vx_wait 60 test -e "$VX_TMP/foot.raw" || vx_fail "foot did not start its sink"
# The extension answers only the host now, and foot is not in the accessibility tree: the field
# losing the focus is what shows that foot, the new window, took it (its text, that it kept it).
vx_until 30 '! field_focused' || vx_fail "foot did not take the focus from the field"
vx_wl_chord_down; vx_wl_chord_up
foot_text() { cat "$VX_TMP/foot.out"; }
vx_until 60 'test "$(foot_text)" = "in foot"' || vx_fail "foot got \"$(foot_text | od -c | head -5)\", expected \"in foot\""
vx_until 30 same_as_before || vx_fail "after foot's paste the clipboard did not come back whole: $(wl-paste -l 2>&1 | tr '\n' ' ')"

[ "$(vx_count "r.kind === 'report' && r.data && r.data.step === 'insert-failed'")" = 0 ] \
  || vx_fail "an insertion failed: $(grep insert-failed "$VX_OBSERVE")"
echo "wayland-gnome-clipboard: an XWayland program's text, image and file list and a Wayland program's text and image given back byte for byte after pastes into a GTK entry and into foot; an empty clipboard too; a kept text stays"
