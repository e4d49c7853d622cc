#!/usr/bin/env bash
# A dictation with the service stopped: real speech through a private PulseAudio, the chord held
# in a GTK field, nothing listening at the service's address. The pill and the console's banner
# both say "The Voxlet service is not running at …" in those words, never the web view's own
# ("Load failed"), and nothing is pasted. Once the service answers, the next dictation goes in
# and the banner is gone.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

vx_start_pulse
VX_RECORDING=/usr/share/pocketsphinx/test/data/goforward.raw
[ -f "$VX_RECORDING" ] || vx_fail "no recording at $VX_RECORDING (package pocketsphinx-testdata)"
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
vx_start_field entry 'Service Field'
field=$VX_FIELD

# The pill reports what it shows; the console its banners as they change.
cat >"$VX_TMP/case.js" <<'SCRIPT'
{
  const v = window.__voxlet;
  const whenReady = (f) => (document.readyState === 'loading' ? document.addEventListener('DOMContentLoaded', f) : f());
  if (v.window.label === 'overlay') {
    window.__vxtest.watchPill();
  } else {
    whenReady(() => {
      let last = null;
      new MutationObserver(() => {
        const text = [...document.querySelectorAll('.banner')].map((b) => b.textContent).join(' | ');
        if (text !== last) { last = text; v.testReport({ banner: text }); }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  }
}
SCRIPT
cat "$vx_here/round_probe.js" "$VX_TMP/case.js" >"$VX_TMP/dictation.js"
VX_EXTRA_SCRIPT=$VX_TMP/dictation.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet
xdotool windowactivate --sync "$field" 2>/dev/null || true
vx_until 30 'test "$(xdotool getactivewindow)" = "$field"' || vx_fail "the field did not get the focus"

said="The Voxlet service is not running at http://127.0.0.1:$port."
vx_hold_and_speak
vx_wait 120 vx_has "r.kind === 'report' && r.window === 'overlay' && r.data.pill === 'message' && r.data.shows === '$said'" \
  || vx_fail "the pill did not say the service is not running: $(grep '"pill"' "$VX_OBSERVE" | tail -3)"
vx_wait 30 vx_has "r.kind === 'report' && r.window === 'main' && typeof r.data.banner === 'string' && r.data.banner.includes('$said')" \
  || vx_fail "the banner did not say it: $(grep '"banner"' "$VX_OBSERVE" | tail -3)"
import -window root "$TEST_OUTPUT/service-down-pill.png" 2>/dev/null || true
[ -z "$(grep -i -e 'load failed' -e 'failed to fetch' -e 'networkerror' "$VX_OBSERVE" | grep -e '"pill"' -e '"banner"')" ] \
  || vx_fail "a raw message was shown: $(grep -i 'load failed' "$VX_OBSERVE")"
[ -z "$(vx_field_text)" ] || vx_fail "something was pasted: \"$(vx_field_text)\""

# The service answers again: the next dictation goes in, and the banner is gone.
vx_spawn service "${VOXLET_SERVICE_BIN:-$BUILD/voxlet-service}" --listen="127.0.0.1:$port" --data-dir="$VX_TMP/service" \
  --stt-engine=sphinx --clean-engine=rules --sphinx-workers=1
vx_wait 60 curl -fsS "http://127.0.0.1:$port/healthz" || vx_fail "the service did not come up"
vx_hold_and_speak
vx_wait 120 vx_round_text insert || vx_fail "the round after the service came back inserted nothing"
vx_until 30 'test -n "$(vx_field_text)"' || vx_fail "nothing arrived in the field"
last_banner=$(grep '"banner"' "$VX_OBSERVE" | tail -1 | jq -r .data.banner)
[ -z "$last_banner" ] || vx_fail "the banner still says: $last_banner"
echo "service down: the pill and the banner said \"$said\"; after it came back \"$(vx_field_text)\" went in"
