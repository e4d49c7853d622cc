#!/usr/bin/env bash
# With `main` never shown, the console page still runs at full speed: its timers and animation
# frames are not throttled and the microphone (WebKit's mock device here) opens at start.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
# No VX_QUIET_CONSOLE here: with the microphone granted and nobody to sign in, the console
# must not show main by itself.

# The probe counts timer ticks (every 10 ms) and animation frames per second and reports the
# best second, once that best second clears the bar (or after a minute), so a busy machine
# during the page's own start-up, or a loaded one, does not decide: a throttled page never
# clears it, a live one does in some second.
cat >"$VX_TMP/probe.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const started = performance.now();
  let ticks = 0, frames = 0, bestTicks = 0, bestFrames = 0, seconds = 0, last = started;
  let mic = 'pending', micMs = null;
  navigator.mediaDevices.getUserMedia({ audio: true }).then(
    (stream) => { mic = 'open:' + stream.getAudioTracks()[0].readyState; micMs = Math.round(performance.now() - started); },
    (error) => { mic = 'error:' + error.name; });
  const frame = () => { frames++; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const timer = setInterval(() => {
    ticks++;
    const now = performance.now();
    if (now - last < 1000) return;
    bestTicks = Math.max(bestTicks, Math.round(ticks * 1000 / (now - last)));
    bestFrames = Math.max(bestFrames, Math.round(frames * 1000 / (now - last)));
    ticks = 0; frames = 0; last = now;
    ++seconds;
    const cleared = bestTicks >= 20 && bestFrames >= 20 && mic !== 'pending';
    if (seconds < 8 || (!cleared && seconds < 60)) return;
    clearInterval(timer);
    window.__voxlet.testReport({ probe: 'hidden', timersPerSecond: bestTicks, framesPerSecond: bestFrames, mic, micMs,
      seconds, visibility: document.visibilityState });
  }, 10);
}
SCRIPT
export VOXLET_TEST_MOCK_CAPTURE=1
VX_EXTRA_SCRIPT=$VX_TMP/probe.js vx_start_voxlet
vx_wait 180 vx_has 'r.kind === "report" && r.data.probe === "hidden"' || vx_fail "the probe did not report"
report=$(grep '"probe":"hidden"' "$VX_OBSERVE")
echo "hidden console: $report"
# Never shown: no window of 1280x720 or larger is viewable on the screen.
! vx_main_visible || vx_fail "main was shown"
# A throttled hidden page gets about one timer tick and no animation frames a second; a live one
# 100 ticks and 60 frames (less on a loaded machine, hence the margin).
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.timersPerSecond >= 20')" = 1 ] || vx_fail "timers throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.framesPerSecond >= 20')" = 1 ] || vx_fail "animation frames throttled: $report"
[ "$(vx_count 'r.data && r.data.probe === "hidden" && r.data.mic === "open:live"')" = 1 ] || vx_fail "microphone did not open: $report"
