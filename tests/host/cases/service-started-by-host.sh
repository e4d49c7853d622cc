#!/usr/bin/env bash
# Started from the menu with no service running: voxlet starts voxlet-service from beside its own
# executable, a dictation works through it, and quitting voxlet stops it (the dictation case,
# run that way). When no usable service can be started (a broken program beside voxlet, none on
# PATH, no user manager for the unit), the console and the pill say that the Voxlet service is
# not running at its address.
source "$VOXLET_ROOT/tests/host/lib.sh"

VX_HOST_STARTS_SERVICE=1 bash "$VOXLET_ROOT/tests/host/cases/dictation-round.sh" || exit 1

vx_setup
mkdir -p "$VX_TMP/bin"
cp "$BUILD/voxlet" "$BUILD/libvoxlet-host.so" "$VX_TMP/bin/"
# The broken service fails only once the pages are up, so they learn of it from the host's
# host-status event rather than from what they were served at load.
printf '#!/bin/sh\nwhile [ ! -e "%s" ]; do sleep 0.1; done\necho "broken service" >&2\nexit 3\n' "$VX_TMP/fail-now" \
  >"$VX_TMP/bin/voxlet-service"
chmod +x "$VX_TMP/bin/voxlet-service"
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
address="http://127.0.0.1:$port"
cat >"$VX_TMP/status.js" <<'SCRIPT'
{
  const label = window.__voxlet.window.label;
  const selector = label === 'main' ? '.service-missing' : '.note';
  // The page may have written the text before this runs: look once, then at every change.
  let last = null;
  const look = () => {
    const text = document.querySelector(selector)?.textContent ?? '';
    if (text !== last) window.__voxlet.testReport({ serviceText: text });
    last = text;
  };
  const watch = () => {
    look();
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch); else watch();
}
SCRIPT
export VX_SERVICE_START=1 VX_QUIET_CONSOLE=1
PATH=/usr/bin:/bin VOXLET_SERVICE_URL=$address VX_EXTRA_SCRIPT=$VX_TMP/status.js BUILD=$VX_TMP/bin vx_start_voxlet
vx_has 'r.kind === "host" && r.event === "service" && r.state === "missing"' && vx_fail "the service was given up before it failed"
touch "$VX_TMP/fail-now"
vx_wait 90 vx_has 'r.kind === "host" && r.event === "service" && r.state === "missing"' \
  || vx_fail "voxlet did not give up on the broken service: $(grep '"service"' "$VX_OBSERVE")"
expected="The Voxlet service is not running at $address."
for window in main overlay; do
  vx_wait 30 vx_has "r.kind === 'report' && r.window === '$window' && r.data && typeof r.data.serviceText === 'string' && r.data.serviceText.startsWith('$expected')" \
    || vx_fail "$window did not say the service is missing: $(grep serviceText "$VX_OBSERVE" | tail -2)"
done
vx_start_pad Notes
xdotool keydown ctrl+shift+space
vx_until 30 'test "$(vx_overlay_state | cut -d" " -f3)" = IsViewable' || vx_fail "the pill did not show"
import -window root "$TEST_OUTPUT/service-missing-pill.png" 2>/dev/null || true
xdotool keyup ctrl+shift+space

# Once a service answers at the address after all, the messages go.
vx_mark service-up
vx_spawn service "$BUILD/voxlet-service" --listen="127.0.0.1:$port" --data-dir="$VX_TMP/service" \
  --stt-engine=sphinx --clean-engine=rules --sphinx-workers=1
vx_wait 90 vx_has 'r.kind === "host" && r.event === "service" && r.state === "running"' \
  || vx_fail "voxlet did not notice the service once it answered: $(grep '"service"' "$VX_OBSERVE")"
cleared() {
  local filter="r.kind === 'report' && r.window === '$1' && r.data && r.data.serviceText === ''"
  [ $(($(vx_count "$filter") - $(vx_count_before service-up "$filter"))) -ge 1 ]
}
for window in main overlay; do
  vx_wait 30 cleared "$window" || vx_fail "$window still says the service is missing: $(grep serviceText "$VX_OBSERVE" | tail -2)"
done
