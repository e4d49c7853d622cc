// Waits on what the page itself reports rather than on the wall clock, so a
// slow or loaded machine only makes the tests slower, never red.
import type { Page } from 'playwright-core';

declare global {
  interface Window {
    __audioClock?: () => number;
  }
}

/** Waits until a picture shows the page at rest: web fonts loaded, no transition
 *  or finite animation still running (looping ones never end and are part of
 *  the look), and a frame painted since. */
export async function settled(page: Page, timeout = 20_000): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.waitForFunction(() => document.getAnimations().every((a) =>
    a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout });
  await page.evaluate(() => new Promise<void>((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))));
}

/** Records every AudioContext the page creates, so a test can read the audio
 *  clock: it advances with the samples the microphone actually delivered. Call
 *  before the page loads. */
export async function trackAudioClock(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const Native = window.AudioContext;
    const made: AudioContext[] = [];
    window.__audioClock = () => Math.max(0, ...made.filter((c) => c.state === 'running').map((c) => c.currentTime));
    window.AudioContext = class extends Native {
      constructor(options?: AudioContextOptions) {
        super(options);
        made.push(this);
      }
    };
  });
}

/** Waits until the page's audio has run for `seconds` more, by the clock of its
 *  oldest running AudioContext (the one the microphone feeds). A busy machine
 *  takes longer to deliver the samples; this waits for them rather than for a
 *  fixed wall-clock time. Needs trackAudioClock. */
export async function waitAudioSeconds(page: Page, seconds: number, timeout = 60_000): Promise<void> {
  const start = await page.evaluate(() => window.__audioClock!());
  await page.waitForFunction(([from, wanted]) => window.__audioClock!() - from >= wanted, [start, seconds] as const, { timeout });
}
