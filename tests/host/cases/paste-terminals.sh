#!/usr/bin/env bash
# A dictated text pasted into terminals and a GTK field, each the way it pastes: a VTE terminal
# (sakura) with Ctrl+Shift+V, xterm with Shift+Insert from PRIMARY, the GTK field with Ctrl+V.
# The terminals run a raw-mode `cat` into a file, so the file holds exactly the bytes the paste
# delivered (a Ctrl+V would arrive as a ^V byte, and Ctrl+Shift+V in xterm as nothing). The
# user's own PRIMARY selection survives the pastes that do not read it, and comes back after the
# one that does.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1

inserted='echo "Grüße aus Köln, 日本" && ls -la ~/notes | grep -v "a b"'
cat >"$VX_TMP/paste.js" <<'SCRIPT'
if (window.__vxtest.main) window.__vxtest.insertEachRelease(window.__vxtest.values.inserted);
SCRIPT
vx_page_values inserted="$inserted"

primary() { /usr/bin/python3 "$vx_here/selection.py" read; }
# Focuses window $1, presses and lets go of the chord, and waits until `$2` prints the text.
paste_into() {
  local window=$1 reader=$2
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow)" = "$window"' || vx_fail "window $window did not get the focus"
  printf 'down\nup\n' | "$BUILD/voxlet-test-chord-presser" >/dev/null
  vx_until 60 'test "$($reader)" = "$inserted"' \
    || vx_fail "$reader holds \"$($reader)\", expected \"$inserted\"; $(grep -e insert "$VX_OBSERVE" | tail -3)"
}
# A terminal window running terminal_sink.sh into $VX_TMP/$1.out; sets TERMINAL_WINDOW.
start_terminal() {
  local name=$1 class=$2; shift 2
  vx_spawn "$name" "$@" "$vx_here/terminal_sink.sh" "$VX_TMP/$name.out" "$VX_TMP/$name.raw"
  vx_wait 60 test -e "$VX_TMP/$name.raw" || vx_fail "$name did not start its sink"
  TERMINAL_WINDOW=$(vx_window --limit 1 --onlyvisible --class "^$class\$") || vx_fail "no $name window"
}

vx_spawn selection /usr/bin/python3 "$vx_here/selection.py" hold "the user's selection"
vx_wait 30 grep -q ready "$VX_TMP/selection.log" || vx_fail "the selection holder did not start"

# --- A GTK field: Ctrl+V, and PRIMARY stays the user's.
vx_start_field entry 'Paste Field'
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
paste_into "$VX_FIELD" vx_field_text
[ "$(primary)" = "the user's selection" ] || vx_fail "the GTK paste replaced PRIMARY with \"$(primary)\""

# --- A VTE terminal: Ctrl+Shift+V, and PRIMARY still the user's.
start_terminal sakura Sakura env LANG=C.UTF-8 sakura -e
sakura_text() { cat "$VX_TMP/sakura.out"; }
paste_into "$TERMINAL_WINDOW" sakura_text
[ "$(primary)" = "the user's selection" ] || vx_fail "the VTE paste replaced PRIMARY with \"$(primary)\""

# --- xterm: Shift+Insert, which reads PRIMARY, so the text went there too; once xterm has
# fetched it, the user's selection is given back.
start_terminal xterm XTerm env LANG=C.UTF-8 xterm -u8 -e
xterm_text() { cat "$VX_TMP/xterm.out"; }
paste_into "$TERMINAL_WINDOW" xterm_text
vx_until 30 'test "$(primary)" = "the user'"'"'s selection"' || vx_fail "PRIMARY holds \"$(primary)\" after the xterm paste"
[ "$(vx_count "r.kind === 'report' && r.data && r.data.step === 'insert-failed'")" = 0 ] \
  || vx_fail "an insertion failed: $(grep insert-failed "$VX_OBSERVE")"
import -window root "$TEST_OUTPUT/paste-terminals.png" 2>/dev/null || true
echo "paste-terminals: the GTK field, sakura and xterm each got the text whole"
