#!/usr/bin/env bash
# The user's clipboard survives a dictation. Another program owns CLIPBOARD with a text, an image
# and a file list at once; after a paste into a GTK entry every one of them reads back byte for
# byte (through xclip, not through the host's toolkit). An owner that goes away in the middle of
# the host's save does not hold up the paste. With "keep the dictated text" the text stays.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
unset NO_AT_BRIDGE
export VX_QUIET_CONSOLE=1

cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.__vxtest.insertOnRelease(['One.', 'Two.', { text: 'Three.', keep_clipboard: true }]);
}
SCRIPT

vx_start_field entry 'Clip Field'
vx_wait 60 /usr/bin/python3 "$vx_here/atspi_has_window.py" 'Clip Field' || vx_fail "the field never reached the accessibility registry"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet

# What the user copied: a text (two text targets), a small PNG and a file list.
printf 'MY-CLIP-123 — grüße' >"$VX_TMP/text"
convert -size 7x5 xc:'#6d5ae8' "$VX_TMP/image.png" || vx_fail "no test image"
printf 'file:///tmp/a%%20b.txt\r\nfile:///tmp/c.txt\r\n' >"$VX_TMP/files"
targets=(UTF8_STRING=text 'text/plain;charset=utf-8=text' image/png=image.png text/uri-list=files)
own() {
  local args=() t
  for t in "${targets[@]}"; do args+=("${t%=*}=$VX_TMP/${t##*=}"); done
  vx_spawn owner "$BUILD/voxlet-test-clipboard-owner" CLIPBOARD "${args[@]}" "$@"
  vx_wait 30 grep -q ready "$VX_TMP/owner.log" || vx_fail "the clipboard owner did not start"
}
same_as_before() {
  local t
  for t in "${targets[@]}"; do
    xclip -o -selection clipboard -t "${t%=*}" >"$VX_TMP/read" 2>/dev/null || return 1
    cmp -s "$VX_TMP/read" "$VX_TMP/${t##*=}" || return 1
  done
}
press() {
  xdotool windowactivate --sync "$VX_FIELD" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow)" = "$VX_FIELD"' || vx_fail "the field did not get the focus"
  printf 'down\nup\n' | "$BUILD/voxlet-test-chord-presser" >/dev/null
}

own
same_as_before || vx_fail "the owner does not serve its own targets"
press
vx_until 60 'test "$(vx_field_text)" = "One."' || vx_fail "the field reads \"$(vx_field_text)\""
vx_until 30 same_as_before || vx_fail "the clipboard did not come back whole: $(xclip -o -selection clipboard -t TARGETS 2>&1 | tr '\n' ' ')"
xclip -o -selection clipboard -t TARGETS >"$VX_TMP/targets" 2>/dev/null
for t in "${targets[@]}"; do grep -qxF "${t%=*}" "$VX_TMP/targets" || vx_fail "target ${t%=*} is not offered again"; done

# An owner that exits when the image is asked for, without answering: the paste still goes in,
# long before the toolkit's own wait for such an owner (30 s) would have let it.
# The first owner ended when the host took the selection from it.
own --vanish-on image/png
pressed=$SECONDS
press
vx_until 60 'test "$(vx_field_text)" = "One. Two."' || vx_fail "after a vanishing owner the field reads \"$(vx_field_text)\""
[ $((SECONDS - pressed)) -lt 20 ] || vx_fail "the vanishing owner held up the paste for $((SECONDS - pressed)) s"
grep -q vanished "$VX_TMP/owner.log" || vx_fail "the host never asked the vanishing owner for its image"

# The user's choice: the dictated text stays on the clipboard.
press
vx_until 60 'test "$(vx_field_text)" = "One. Two. Three."' || vx_fail "the third paste: \"$(vx_field_text)\""
vx_until 30 'test "$(xclip -o -selection clipboard 2>/dev/null)" = " Three."' \
  || vx_fail "with the text kept the clipboard holds \"$(xclip -o -selection clipboard 2>/dev/null)\""

[ "$(vx_count "r.kind === 'report' && r.data && r.data.step === 'insert-failed'")" = 0 ] \
  || vx_fail "an insertion failed: $(grep insert-failed "$VX_OBSERVE")"
echo "paste-clipboard: text, image and file list given back byte for byte; a vanishing owner did not block the paste"
