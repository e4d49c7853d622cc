#!/usr/bin/env bash
# A dictation while the console's own scratchpad has the focus: the console window is shown and
# focused, the Scratchpad tab's text area holds the keyboard focus, and a real chord held over
# real speech writes the round's text into the text area (and its stored copy) instead of asking
# the host to paste it anywhere.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1  # the case shows main itself

cat >"$VX_TMP/probe.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const report = (data) => window.__voxlet.testReport({ probe: 'scratchpad', ...data });
  const until = (test, limit) => new Promise((resolve) => {
    const started = performance.now();
    const look = setInterval(() => {
      if (!test() && performance.now() - started < limit) return;
      clearInterval(look);
      resolve();
    }, 50);
  });
  const area = () => document.querySelector('textarea[aria-label="Scratchpad"]');
  until(() => document.querySelector('.sidebar'), 60000).then(async () => {
    [...document.querySelectorAll('.nav-item')].find((b) => b.textContent === 'Scratchpad')?.click();
    await until(area, 30000);
    area()?.focus();
    report({ step: 'ready', found: !!area() });
    // Each change of the text area, with whether it still has the focus and what is stored.
    let last = area()?.value ?? '';
    setInterval(() => {
      const el = area();
      if (!el || el.value === last) return;
      last = el.value;
      report({ step: 'changed', value: el.value, focused: document.activeElement === el,
        stored: localStorage.getItem('voxlet.scratchpad') });
    }, 100);
  });
}
SCRIPT

VX_EXTRA_SCRIPT=$VX_TMP/probe.js vx_start_dictation_host
vx_wait 120 vx_has 'r.kind === "report" && r.data && r.data.probe === "scratchpad" && r.data.step === "ready" && r.data.found' \
  || vx_fail "the Scratchpad tab did not show its text area"

main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w >= 1000) print id}' || true
  done | head -1; }
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown"
main=$(main_window)
vx_until 30 'test "$(xdotool getactivewindow)" = "$main"' || vx_fail "main did not get the focus"

vx_hold_and_speak
vx_wait 120 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle'" || vx_fail "the round never ended"
vx_wait 30 vx_has 'r.kind === "report" && r.data && r.data.probe === "scratchpad" && r.data.step === "changed"' \
  || vx_fail "nothing reached the scratchpad: $(grep '"round"' "$VX_OBSERVE" | tail -5)"
cleaned=$(vx_round_text clean) || vx_fail "no clean-up answer was reported"
got=$(node -e '
  const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
  const r = lines.filter((l) => l.kind === "report" && l.data && l.data.probe === "scratchpad" && l.data.step === "changed").pop();
  console.log(JSON.stringify(r.data));
' "$VX_OBSERVE")
echo "scratchpad: $got; clean-up: $cleaned"
[ "$(jq -r .value <<<"$got")" = "$cleaned" ] || vx_fail "the scratchpad holds something else than the round's text"
[ "$(jq -r .stored <<<"$got")" = "$cleaned" ] || vx_fail "the scratchpad's stored copy is not the round's text"
[ "$(jq -r .focused <<<"$got")" = true ] || vx_fail "the text area lost the focus"
[ "$(vx_count 'r.kind === "report" && r.data && r.data.round === "insert"')" = 0 ] \
  || vx_fail "the host was asked to paste as well: $(grep '"insert"' "$VX_OBSERVE")"
vx_loosely_heard "go forward ten meters" "$cleaned" || { vx_again_if_audio_lost; vx_fail "heard \"$cleaned\""; }
import -window root "$TEST_OUTPUT/scratchpad-in-host.png" 2>/dev/null || true
echo "scratchpad dictation: ok"
