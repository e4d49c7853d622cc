#!/usr/bin/env bash
# The window shell: the tray item with its tooltip and menu ("Open Voxlet", "Handsfree",
# "Settings…", "Quit"), a second launch with a voxlet:// link (hands it to the running copy and
# exits; main is shown and focused), close hides main and says once ever that the program keeps
# running, "Handsfree" switches the console's handsfree and follows it, "Settings…" opens the
# console on Settings, "Open Voxlet" shows it again, "Quit" exits 0 and leaves the window geometry
# behind.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
vx_start_tray_watcher
# This case drives `main` itself.
export VX_QUIET_CONSOLE=1
# The console reports its handsfree switch; once it is on, the user switches it off there again
# (in the console, not the tray), a moment later.
cat >"$VX_TMP/handsfree.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const button = () => [...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent.includes('Handsfree'));
  let last = null;
  new MutationObserver(() => {
    const on = button()?.getAttribute('aria-pressed') === 'true';
    // Only changes: the first word is the switch going on.
    if (button() === undefined || on === (last ?? false)) return;
    last = on;
    window.__voxlet.testReport({ handsfree: on });
    if (on) setTimeout(() => button()?.click(), 1500);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-pressed'] });
}
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/handsfree.js VOXLET_TEST_MOCK_CAPTURE=1 vx_start_voxlet

vx_wait 60 test -s "$VX_TMP/tray.txt" || vx_fail "the tray item did not register"
read -r sender item <"$VX_TMP/tray.txt"
echo "tray item: $sender $item"
prop() { gdbus call --session --dest "$sender" --object-path "$item" --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"; }
prop Title | grep -qF 'Voxlet — hold Ctrl+Shift+Space to dictate' || vx_fail "tray title: $(prop Title)"
menu=$(prop Menu | grep -oP "objectpath '\K[^']+")
layout=$(gdbus call --session --dest "$sender" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
item_id() { grep -oP "\((\d+), \{[^}]*'label': <'$1'>" <<<"$layout" | grep -oP '^\(\K\d+'; }
open_id=$(item_id 'Open Voxlet'); handsfree_id=$(item_id 'Handsfree'); settings_id=$(item_id 'Settings…'); quit_id=$(item_id 'Quit')
[ -n "$open_id" ] && [ -n "$handsfree_id" ] && [ -n "$settings_id" ] && [ -n "$quit_id" ] \
  && [ "$open_id" -lt "$handsfree_id" ] && [ "$handsfree_id" -lt "$settings_id" ] && [ "$settings_id" -lt "$quit_id" ] \
  || vx_fail "tray menu: $layout"
click() { gdbus call --session --dest "$sender" --object-path "$menu" --method com.canonical.dbusmenu.Event "$1" clicked '<0>' 0 >/dev/null; }
# The Handsfree item's check mark as the menu shows it now: 1 or 0.
handsfree_mark() {
  gdbus call --session --dest "$sender" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' \
    | grep -oP "\($handsfree_id, \{[^}]*\}" | grep -oP "'toggle-state': <\K-?\d+" || echo none; }
grep -oP "\($handsfree_id, \{[^}]*\}" <<<"$layout" | grep -qF "'toggle-type': <'checkmark'>" || vx_fail "Handsfree is no check item: $layout"
[ "$(handsfree_mark)" = 0 ] || vx_fail "Handsfree is checked at start: $(handsfree_mark)"

# main: the viewable 1280-wide "Voxlet" window on the screen (the parked console view's holder
# has the same size but sits far outside it).
main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w == 1280) print id}'
  done | head -1; }

# Second launch with a link: exits at once, the pages get a one-element list, main comes up.
timeout 60 "$BUILD/voxlet" 'voxlet://auth?code=abc' || vx_fail "the second launch did not exit 0 (code $?)"
vx_wait 30 vx_has 'r.kind === "observe" && r.window === "main" && r.event === "deep-link://new-url" && JSON.stringify(r.payload) === JSON.stringify(["voxlet://auth?code=abc"])' \
  || vx_fail "the page did not get the link"
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown after the link"
main=$(main_window)
vx_until 30 'test "$(xdotool getactivewindow)" = "$main"' || vx_fail "main did not get the focus"
[ "$(pgrep -c -f "$BUILD/voxlet\$" || true)" -le 1 ] || vx_fail "a second copy stayed"
xwininfo -id "$main" | grep -q 'Height: 720$' || vx_fail "main is not at its minimum size 1280x720 on first start"
import -window root "$TEST_OUTPUT/main-shown.png" 2>/dev/null || true
# A second launch without a link only shows main; no event.
timeout 60 "$BUILD/voxlet" || vx_fail "the plain second launch failed"
[ "$(vx_count 'r.event === "deep-link://new-url" && r.window === "main"')" = 1 ] || vx_fail "a launch without a link sent an event"

# Close (Alt+F4 through the window manager) only hides it.
close_main() {
  xdotool windowactivate --sync "$(main_window)" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  vx_until 15 'test -z "$(main_window)"'
}
close_main || close_main || vx_fail "close did not hide main"
kill -0 "$VX_PID" || vx_fail "close ended the program"
notice='Voxlet keeps running in the tray — hold Ctrl+Shift+Space to dictate'
vx_wait 15 vx_has "r.kind === 'host' && r.event === 'close-notice' && r.text === '$notice'" \
  || vx_fail "the first close said nothing: $(grep close-notice "$VX_OBSERVE")"
grep -qx 'close_notice_shown=1' "$XDG_CONFIG_HOME/voxlet/host.conf" || vx_fail "the notice was not marked as shown"

# The tray's Handsfree switches the console's handsfree on; when the console switches it off,
# the check mark follows.
click "$handsfree_id"
vx_wait 30 vx_has 'r.kind === "observe" && r.window === "main" && r.event === "handsfree-set" && r.payload.on === true' \
  || vx_fail "the console was not asked for handsfree"
vx_wait 30 vx_has 'r.kind === "report" && r.window === "main" && r.data.handsfree === true' \
  || vx_fail "handsfree did not come on in the console: $(grep -e handsfree -e banner "$VX_OBSERVE" | tail -3)"
vx_until 15 'test "$(handsfree_mark)" = 1' || vx_fail "the check mark is not on: $(handsfree_mark)"
vx_wait 30 vx_has 'r.kind === "report" && r.window === "main" && r.data.handsfree === false' \
  || vx_fail "the console did not switch handsfree off"
vx_until 15 'test "$(handsfree_mark)" = 0' || vx_fail "the check mark did not follow the console: $(handsfree_mark)"

# "Settings…" shows main on the Settings tab.
click "$settings_id"
vx_until 30 'test -n "$(main_window)"' || vx_fail "'Settings…' did not show main"
vx_wait 30 vx_has 'r.kind === "observe" && r.window === "main" && r.event === "open-tab" && r.payload.tab === "settings"' \
  || vx_fail "the console was not asked for Settings"
close_main || close_main || vx_fail "close did not hide main"
[ "$(vx_count 'r.kind === "host" && r.event === "close-notice"')" = 1 ] || vx_fail "the close notice came again"

# The tray's "Open Voxlet" brings it back; move it so the saved geometry is recognisable.
click "$open_id"
vx_until 30 'test -n "$(main_window)"' || vx_fail "'Open Voxlet' did not show main: $(xwininfo -root -tree | grep Voxlet)"
xdotool windowmove "$(main_window)" 0 30
main_at() { xwininfo -id "$(main_window)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
vx_until 30 'test "$(main_at)" = "0 30"' || vx_fail "main did not move to 0 30: $(main_at)"
# The X server has moved it; the program learns of it from its own event queue, which nothing
# outside it can see (this case answers the page's window queries itself), so leave it a moment.
sleep 0.5

# "Quit" ends with code 0 and saves the geometry.
click "$quit_id"
code=0
timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "Quit did not end the program"
wait "$VX_PID" || code=$?
[ "$code" = 0 ] || vx_fail "Quit ended with code $code"
state=$XDG_CONFIG_HOME/com.northpier.voxlet/.window-state.json
[ -f "$state" ] || vx_fail "no window state saved"
echo "saved: $(tr -d ' \n' <"$state")"
node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1])).main;
  process.exit(s.x === 0 && s.y === 30 && s.width === 1280 && s.height === 720 && s.maximized === false ? 0 : 1)' "$state" \
  || vx_fail "saved geometry is not where main was"

# The next start applies the saved geometry before main is first shown, and keeps main hidden.
: >"$VX_OBSERVE"
vx_start_voxlet
[ -z "$(main_window)" ] || vx_fail "main was shown at start-up: $(xwininfo -id "$(main_window)")"
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown after the restart: $(xwininfo -root -tree | grep Voxlet)"
position=$(xwininfo -id "$(main_window)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
[ "$position" = "0 30" ] || vx_fail "main came up at $position instead of the saved 0 30"
# Shown once ever: closing main in this second run says nothing.
close_main || close_main || vx_fail "close did not hide main after the restart"
[ "$(vx_count 'r.kind === "host" && r.event === "close-notice"')" = 0 ] || vx_fail "the close notice came again after a restart"

# A stored maximised state comes back as well: main is maximised when it is next shown (still
# hidden until then), and the next exit keeps the size it had before it was maximised.
kill -TERM "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "SIGTERM did not end the program"
echo '{"main":{"x":40,"y":50,"width":1300,"height":740,"maximized":true}}' >"$state"
: >"$VX_OBSERVE"
vx_start_voxlet
[ -z "$(main_window)" ] || vx_fail "main was shown at start-up while maximised"
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'test -n "$(main_window)"' || vx_fail "the maximised main was not shown"
vx_until 30 'xprop -id "$(main_window)" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ' \
  || vx_fail "main is not maximised: $(xprop -id "$(main_window)" _NET_WM_STATE)"
kill -TERM "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "SIGTERM did not end the program"
echo "saved after maximised: $(tr -d ' \n' <"$state")"
node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1])).main;
  process.exit(s.maximized === true && s.width === 1300 && s.height === 740 && s.x === 40 && s.y === 50 ? 0 : 1)' "$state" \
  || vx_fail "the maximised state or the size before it was not kept"
