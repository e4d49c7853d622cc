// The hidden console's speed, for the cases that start the program with `main` never shown.
// Counts timer ticks (every 10 ms) and animation frames per second and reports the
// best second, once that best second clears the bar (or after a minute), so a busy machine
// during the page's own start-up, or a loaded one, does not decide: a throttled page never
// clears it, a live one does in some second.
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
