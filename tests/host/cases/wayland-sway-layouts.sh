#!/usr/bin/env bash
# On sway with the user's keyboard on a Russian-first keymap (ru,us), the paste still lands: the
# host's virtual keyboard carries that keymap, finds no V in the Russian layout and clicks the
# Latin layout's V with that layout locked for the click. The text itself (Cyrillic, symbols,
# CJK) travels through the clipboard whole.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
export XKB_DEFAULT_LAYOUT=ru,us  # the seat's keyboard (wl_keys) takes it; the host reads it from the seat
vx_start_sway
export VX_QUIET_CONSOLE=1

# A sentence each: the second paste follows the first after a space, its capital kept.
inserted='Привет, мир — ж€v 日本 ok.'
cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) window.__vxtest.insertEachRelease(window.__vxtest.values.inserted);
SCRIPT
vx_page_values inserted="$inserted"
vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Layout Field'
vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
vx_until 30 'test "$(vx_sway_focused)" = watched_field.py' || vx_fail "the field did not get the focus: $(vx_sway_focused)"
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
for round in 1 2; do
  vx_wl_chord_down
  vx_wl_chord_up
  want=$inserted
  [ "$round" = 1 ] || want="$inserted $inserted"
  vx_until 60 'test "$(vx_field_text)" = "$want"' \
    || vx_fail "round $round: the field holds \"$(vx_field_text)\", expected \"$want\"; $(grep -e insert "$VX_OBSERVE" | tail -3)"
done
echo "ru,us: the text pasted whole, twice, with the Latin layout's V"
