// The audio engine in real Chromium, fed by a fake microphone that plays a spoken recording.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchChromium, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { trackAudioClock, waitAudioSeconds } from './lib/page-waits';
import { buildHarness, speechFixture, workspace, type SpeechFixture, type Workspace } from './lib/audio-harness';
import type { Harness } from './pages/audio/main';

declare const harness: Harness;

let work: Workspace;
let server: StaticServer;
let speech: SpeechFixture;

beforeAll(async () => {
  work = workspace();
  speech = speechFixture(work.dir, 'Hello there. This is a short test of the dictation engine.', 2.5, 3);
  server = await serveDist(await buildHarness(join(work.dir, 'site')));
}, 120_000);
afterAll(async () => { await server?.close(); work?.remove(); });

const fakeMic = (file: string) => [
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${file}%noloop`,
  '--autoplay-policy=no-user-gesture-required',
];

async function open(chrome: ChromiumHandle): Promise<{ page: Page; errors: string[] }> {
  const page = await chrome.browser.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await trackAudioClock(page);
  await page.goto(server.url + '/e2e/pages/audio/');
  await page.waitForFunction(() => 'harness' in window, undefined, { timeout: 10_000 });
  return { page, errors };
}

describe('with a fake microphone playing a steady tone', () => {
  let chrome: ChromiumHandle;
  let tone: string;
  beforeAll(async () => {
    tone = join(work.dir, 'tone.wav');
    execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone, 'synth', '8', 'sine', '440', 'vol', '0.5'], { timeout: 30_000 });
    chrome = await launchChromium(fakeMic(tone));
  });
  afterAll(async () => { await chrome?.close(); });

  test('a take recorded while the page is busy holds every sample once, in order', async () => {
    const { page, errors } = await open(chrome);
    const result = await page.evaluate(async () => {
      const engine = harness.create();
      await engine.ensureMicrophone();
      await engine.resumeContext();
      engine.startTake({ preRoll: false });
      // The page's thread is held for several chunks' time, again and again, as on a busy machine.
      for (let i = 0; i < 4; i++) {
        const until = performance.now() + 400;
        while (performance.now() < until) { /* busy */ }
        await new Promise((ok) => setTimeout(ok, 150));
      }
      const take = engine.finishTake()!;
      // A pure tone obeys x[n] = 2cos(w)x[n-1] - x[n-2]; a chunk lost or delivered twice breaks it.
      // Chromium's own capture fills a late device buffer with exact zeros: those gaps come
      // before the page and are not counted.
      const x = take.samples;
      const c = 2 * Math.cos((2 * Math.PI * 440) / take.sampleRate);
      let breaks = 0, loud = 0;
      for (let n = 2; n < x.length; n++) {
        if (Math.abs(x[n]) > 0.25) loud++;
        if (x[n] === 0 || x[n - 1] === 0 || x[n - 2] === 0) continue;
        if (Math.abs(x[n] - (c * x[n - 1] - x[n - 2])) > 0.05) breaks++;
      }
      await engine.dispose();
      return { seconds: take.durationMs / 1000, breaks, loud };
    });
    expect(result.seconds).toBeGreaterThan(2);
    expect(result.loud).toBeGreaterThan(0);
    expect(result, JSON.stringify(result)).toMatchObject({ breaks: 0 });
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('with a fake microphone playing speech', () => {
  let chrome: ChromiumHandle;
  beforeAll(async () => { chrome = await launchChromium(fakeMic(speech.file)); });
  afterAll(async () => { await chrome?.close(); });

  test('the speech monitor hears the speech, the take counts voiced frames, and its WAV decodes to the same length', async () => {
    const { page, errors } = await open(chrome);
    await page.evaluate(async () => {
      const engine = harness.create();
      await engine.startup();
      harness.state = 'recording';
      engine.startTake({ preRoll: false });
    });
    expect(await page.evaluate(() => harness.engine.monitorRunning.value)).toBe(true);
    // Let the whole recording play through the fake device, then a little more, by the audio clock.
    await waitAudioSeconds(page, speech.totalSeconds + 0.5);
    const result = await page.evaluate(async () => {
      const engine = harness.engine;
      const voiced = engine.voicedFrames.value;
      const take = engine.finishTake()!;
      const roundTrip = await harness.wavRoundTrip(take.wav, take.samples, take.sampleRate);
      const emitted = harness.emits.length;
      const widths = harness.emits.map((e) => e.length);
      const decimals = harness.emits.flat().every((v) => Math.round(v * 100) / 100 === v && v >= 0 && v <= 1);
      harness.state = 'idle';
      const before = harness.emits.length;
      await new Promise((ok) => setTimeout(ok, 300));
      const afterIdle = harness.emits.length - before;
      return {
        voiced, maxProbability: Math.max(...harness.probabilities), frames: harness.probabilities.length,
        takeSeconds: take.durationMs / 1000, sampleRate: take.sampleRate, roundTrip, emitted, widths: [...new Set(widths)],
        decimals, afterIdle, windowShown: harness.windowShown, blocked: engine.blocked.value,
        banners: [...harness.notices, ...harness.errors],
      };
    });
    expect(result.blocked).toBe(false);
    expect(result.banners).toEqual([]); // opening the microphone is not a device change
    expect(result.windowShown).toBe(0); // the fake UI grants the permission
    expect(result.maxProbability).toBeGreaterThan(0.5);
    expect(result.voiced).toBeGreaterThanOrEqual(5);
    expect(result.takeSeconds).toBeGreaterThan(speech.totalSeconds - 1);
    // The WAV the take built while recording is the plain helpers' WAV of its samples, and decodes
    // back to the take's duration.
    expect(result.roundTrip.samePlain).toBe(true);
    expect(result.roundTrip.sampleRate).toBe(16000);
    expect(Math.abs(result.roundTrip.seconds - result.takeSeconds)).toBeLessThan(1 / 16000 * 4);
    expect(result.roundTrip.bytes).toBe(44 + 2 * Math.floor((result.takeSeconds * result.sampleRate) / (result.sampleRate / 16000)));
    // The spectrum went to the overlay while recording, twelve bands with two decimals, and stopped when idle.
    expect(result.emitted).toBeGreaterThan(10);
    expect(result.widths).toEqual([12]);
    expect(result.decimals).toBe(true);
    expect(result.afterIdle).toBe(0);
    await page.evaluate(() => harness.engine.dispose());
    expect(errors).toEqual([]);
    await page.close();
  });

  test('the handsfree detector delivers one utterance as long as the speech plus its padding', async () => {
    const { page, errors } = await open(chrome);
    await page.evaluate(async () => {
      const w = window as unknown as { starts: number; utterances: number[]; levels: number[] };
      w.starts = 0; w.utterances = []; w.levels = [];
      const engine = harness.create();
      await engine.startHandsfree({
        onSpeechStart: () => { w.starts++; },
        onFrame: (level) => { w.levels.push(level); },
        onSpeechEnd: (samples) => { w.utterances.push(samples.length); },
        onSpeechDropped: () => {},
      });
    });
    // Speech, then the 14 quiet frames that end it: the whole recording and a second more, by the audio clock.
    await waitAudioSeconds(page, speech.totalSeconds + 1);
    const result = await page.evaluate(async () => {
      const w = window as unknown as { starts: number; utterances: number[]; levels: number[] };
      await harness.engine.dispose();
      return { starts: w.starts, utterances: w.utterances, maxLevel: Math.max(...w.levels) };
    });
    expect(result.starts).toBe(1);
    expect(result.utterances).toHaveLength(1);
    const [length] = result.utterances;
    expect(length % 1536).toBe(0);
    const seconds = length / 16000;
    // The speech itself, at most 8 frames before it and the trailing frames up to the end count (14 + slack).
    expect(seconds).toBeGreaterThan(speech.speechSeconds);
    expect(seconds).toBeLessThan(speech.speechSeconds + 0.768 + 1.344 + 0.6);
    expect(result.maxLevel).toBeGreaterThan(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  test('a VAD model that cannot load leaves the monitor off, silently, with the microphone still working', async () => {
    const { page, errors } = await open(chrome);
    const result = await page.evaluate(async () => {
      const engine = harness.create(new URL('/no-such-folder/', location.href).href);
      await engine.startup();
      await new Promise((ok) => setTimeout(ok, 600));
      const out = { running: engine.monitorRunning.value, blocked: engine.blocked.value, graph: engine.hasGraph(), wantsPreRoll: engine.wantsPreRoll() };
      await engine.dispose();
      return out;
    });
    expect(result).toEqual({ running: false, blocked: false, graph: true, wantsPreRoll: true });
    expect(errors).toEqual([]);
    await page.close();
  });

  test('a microphone track that ends is reopened once the engine is idle, with the reconnected notice', async () => {
    const { page, errors } = await open(chrome);
    const result = await page.evaluate(async () => {
      const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
      const engine = harness.create();
      await engine.startup();
      const first = (await engine.ensureMicrophone())!;
      harness.state = 'recording';
      first.getAudioTracks()[0].dispatchEvent(new Event('ended'));
      await sleep(1500);
      const duringRound = { notices: [...harness.notices], same: (await engine.ensureMicrophone()) === first };
      harness.state = 'idle';
      // The reopen restarts the monitor before it shows the notice; loading the model takes a
      // while on a busy machine.
      for (let waited = 0; harness.notices.length + harness.errors.length === 0 && waited < 20_000; waited += 100) await sleep(100);
      const second = await engine.ensureMicrophone();
      const out = {
        duringRound, notices: [...harness.notices], errors: [...harness.errors],
        reopened: second !== null && second !== first, oldStopped: first.getAudioTracks()[0].readyState,
        running: engine.monitorRunning.value,
      };
      await engine.dispose();
      return out;
    });
    expect(result.duringRound).toEqual({ notices: [], same: true });
    expect(result.notices).toEqual(['Audio devices changed — microphone reconnected.']);
    expect(result.errors).toEqual([]);
    expect(result.reopened).toBe(true);
    expect(result.oldStopped).toBe('ended');
    expect(result.running).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('without microphone permission', () => {
  let chrome: ChromiumHandle;
  beforeAll(async () => {
    // No fake UI: the permission prompt cannot be answered, so the request is refused.
    chrome = await launchChromium(['--use-fake-device-for-media-stream', '--deny-permission-prompts']);
  });
  afterAll(async () => { await chrome?.close(); });

  test('start-up shows the window, marks the microphone blocked and keeps the monitor off', async () => {
    const { page, errors } = await open(chrome);
    const result = await page.evaluate(async () => {
      const engine = harness.create();
      await engine.startup();
      const [a, b] = await Promise.all([engine.ensureMicrophone(), engine.ensureMicrophone()]);
      const out = { blocked: engine.blocked.value, running: engine.monitorRunning.value, shown: harness.windowShown, a, b, graph: engine.hasGraph() };
      await engine.dispose();
      return out;
    });
    expect(result).toEqual({ blocked: true, running: false, shown: 1, a: null, b: null, graph: false });
    expect(errors).toEqual([]);
    await page.close();
  });
});
