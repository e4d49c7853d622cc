#!/usr/bin/env bash
# A desktop without a tray (no status-notifier host): the console opens at start with a notice
# that the tray is unavailable, and closing it asks whether to quit: Cancel keeps Voxlet running,
# Quit ends it with code 0.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
cat >"$VX_TMP/notice.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const watch = () => new MutationObserver(() => {
    const text = document.querySelector('.tray-missing')?.textContent;
    if (text) window.__voxlet.testReport({ trayNotice: text });
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch); else watch();
}
SCRIPT
VX_NO_TRAY=1 VX_EXTRA_SCRIPT=$VX_TMP/notice.js vx_start_voxlet
vx_has 'r.kind === "host" && r.event === "started" && r.tray === false' || vx_fail "the host did not notice the missing tray"
vx_until 30 vx_main_visible || vx_fail "the console did not open at start without a tray"
vx_wait 30 vx_has "r.kind === 'report' && r.data && typeof r.data.trayNotice === 'string' && r.data.trayNotice.includes('no tray')" \
  || vx_fail "no notice about the missing tray"
# The page has painted the notice by the time it reports it; give the frame a moment to reach the screen.
sleep 0.5
import -window root "$TEST_OUTPUT/tray-less-start.png" 2>/dev/null || true

main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w >= 1280) print id}'
  done | head -1; }
ask_to_close() {
  xdotool windowactivate --sync "$(main_window)" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  vx_until 15 'xdotool search --onlyvisible --name "^Quit Voxlet\?$" >/dev/null' 
}
ask_to_close || ask_to_close || vx_fail "closing the console did not ask whether to quit"
dialog=$(vx_window --onlyvisible --name '^Quit Voxlet\?$') || vx_fail "the question went away"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key Escape
vx_until 60 '! xdotool search --onlyvisible --name "^Quit Voxlet\?$" >/dev/null' || vx_fail "Cancel did not close the question"
kill -0 "$VX_PID" || vx_fail "Cancel ended the program"
vx_main_visible || vx_fail "Cancel hid the console, which nothing could bring back"

ask_to_close || ask_to_close || vx_fail "closing the console did not ask again"
dialog=$(vx_window --onlyvisible --name '^Quit Voxlet\?$') || vx_fail "the question went away"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key Return
timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "Quit did not end the program"
code=0; wait "$VX_PID" || code=$?
[ "$code" = 0 ] || vx_fail "Quit ended with code $code"
