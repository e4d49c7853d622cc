#!/usr/bin/env bash
# The user's clipboard survives a dictation on sway. Another program owns it through data control
# with a text, an image larger than a pipe's buffer and a file list at once; after a paste into a
# native GTK entry every one of them reads back byte for byte through wl-paste. A clipboard
# copied with wl-copy comes back too; an empty one is empty again. An owner that stops answering in the middle of the host's
# save does not hold up the paste. With "keep the dictated text" the text stays.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_sway
export VX_QUIET_CONSOLE=1

cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.__vxtest.insertOnRelease(['One.', 'Two.', 'Three.', 'Four.', { text: 'Five.', keep_clipboard: true }]);
}
SCRIPT

vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Clip Field'
vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
vx_until 30 'test "$(vx_sway_focused)" = watched_field.py' || vx_fail "the field did not get the focus: $(vx_sway_focused)"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet

# What the user copied: a text (two text types), a picture larger than a pipe holds at once
# (64 KiB), so the owner writes it in many pieces, and a file list.
printf 'MY-CLIP-123 — grüße' >"$VX_TMP/text"
convert -size 160x160 xc: +noise Random "$VX_TMP/image.png" || vx_fail "no test image"
[ "$(stat -c %s "$VX_TMP/image.png")" -gt 65536 ] || vx_fail "the test image is only $(stat -c %s "$VX_TMP/image.png") bytes"
printf 'file:///tmp/a%%20b.txt\r\nfile:///tmp/c.txt\r\n' >"$VX_TMP/files"
types=('text/plain;charset=utf-8=text' text/plain=text image/png=image.png text/uri-list=files)
own() {
  local args=() t
  for t in "${types[@]}"; do args+=("${t%=*}=$VX_TMP/${t##*=}"); done
  : >"$VX_TMP/owner.log"
  vx_spawn owner "$BUILD/voxlet-test-wl-clipboard-owner" "${args[@]}" "$@"
  vx_wait 30 grep -q ready "$VX_TMP/owner.log" || vx_fail "the clipboard owner did not start"
}
same_as_before() {
  local t
  for t in "${types[@]}"; do
    wl-paste -n -t "${t%=*}" >"$VX_TMP/read" 2>/dev/null || return 1
    cmp -s "$VX_TMP/read" "$VX_TMP/${t##*=}" || return 1
  done
}
pasted() {
  expected=$1
  vx_until 60 'test "$(vx_field_text)" = "$expected"' || vx_fail "the field reads \"$(vx_field_text)\", expected \"$expected\""
}
press() { vx_wl_chord_down; vx_wl_chord_up; }

own
same_as_before || vx_fail "the owner does not serve its own types"
press
pasted "One."
vx_until 30 same_as_before || vx_fail "the clipboard did not come back whole: $(wl-paste -l 2>&1 | tr '\n' ' ')"
wl-paste -l >"$VX_TMP/types"
for t in "${types[@]}"; do grep -qxF "${t%=*}" "$VX_TMP/types" || vx_fail "type ${t%=*} is not offered again"; done

# Copied with wl-copy, which serves text under its own types.
wl-copy 'copied with wl-copy ✓'
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "copied with wl-copy ✓"' || vx_fail "wl-copy did not take the clipboard"
press
pasted "One. Two."
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = "copied with wl-copy ✓"' \
  || vx_fail "the wl-copy text did not come back: \"$(wl-paste -n 2>&1)\""

# An empty clipboard is empty again after the paste.
wl-copy --clear
vx_until 30 '! wl-paste -l >/dev/null 2>&1' || vx_fail "wl-copy --clear left \"$(wl-paste -l 2>&1)\""
press
pasted "One. Two. Three."
vx_until 30 '! wl-paste -l >/dev/null 2>&1' || vx_fail "the emptied clipboard now holds \"$(wl-paste -n 2>&1)\""

# An owner that never answers for its image: the paste still goes in, and what it did answer
# before it stopped comes back.
own --hang-on image/png
pressed=$SECONDS
press
pasted "One. Two. Three. Four."
[ $((SECONDS - pressed)) -lt 20 ] || vx_fail "the silent owner held up the paste for $((SECONDS - pressed)) s"
grep -q hung "$VX_TMP/owner.log" || vx_fail "the host never asked the silent owner for its image"
vx_until 30 'test "$(wl-paste -n -t text/plain 2>/dev/null)" = "$(cat "$VX_TMP/text")"' \
  || vx_fail "after the silent owner the clipboard holds \"$(wl-paste -n 2>&1)\""

# The user's choice: the dictated text stays on the clipboard.
press
pasted "One. Two. Three. Four. Five."
vx_until 30 'test "$(wl-paste -n 2>/dev/null)" = " Five."' \
  || vx_fail "with the text kept the clipboard holds \"$(wl-paste -n 2>&1)\""

[ "$(vx_count "r.kind === 'report' && r.data && r.data.step === 'insert-failed'")" = 0 ] \
  || vx_fail "an insertion failed: $(grep insert-failed "$VX_OBSERVE")"
echo "wayland-sway-clipboard: text, image and file list given back byte for byte; wl-copy's text and an empty clipboard too; a silent owner did not block the paste"
