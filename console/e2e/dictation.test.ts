// A push-to-talk round in a plain browser, end to end: Chromium's fake
// microphone plays a spoken sentence, the Space key is held while it plays,
// and the real engine sends the real requests to a service on 127.0.0.1.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { distDir, launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { trackAudioClock, waitAudioSeconds } from './lib/page-waits';
import { buildDictationHarness, burstWav, spokenWav, startStubService, tempDir, type StubService } from './lib/dictation-harness';

const work = tempDir('voxlet-dictation-');
let service: StubService;
let pages: StaticServer;
let chrome: ChromiumHandle;
let wavFile: string;
let loopFile: string;

/** A page under the stand-in host bridge, pointed at the test service, collecting page errors. */
async function openInFakeHost(browser: Browser): Promise<{ page: Page; errors: string[] }> {
  const page = await (await browser.newContext()).newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page);
  await trackAudioClock(page);
  await page.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: service.url })};`,
  }));
  return { page, errors };
}

beforeAll(async () => {
  service = await startStubService({ transcript: 'hello from the test', cleaned: ['Hello from ', 'the test, cleaned.'], sttMs: 42 });
  await buildDictationHarness(`${work.dir}/site`, service.url);
  wavFile = spokenWav(work.dir, 'hello from the test', 0.4, 1.5);
  mkdirSync(`${work.dir}/loop`);
  loopFile = spokenWav(`${work.dir}/loop`, 'hello from the test, and once more hello from the test', 0.1, 0.1);
  pages = await serveDist(`${work.dir}/site`);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${wavFile}%noloop`, '--autoplay-policy=no-user-gesture-required',
  ]);
}, 120_000);

afterAll(async () => {
  await chrome?.close();
  await pages?.close();
  await service?.close();
  work.remove();
});

test('holding Space gives a history row with the cleaned text and inserts nothing', async () => {
  const page = await chrome.browser.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await trackAudioClock(page);
  await page.goto(`${pages.url}/e2e/pages/dictation/`);
  await page.getByText('Hold, speak, release — every dictation lands here, cleaned.').waitFor({ timeout: 10_000 });

  // Space typed into a text field is text, not a press.
  await page.locator('#field').focus();
  await page.keyboard.press('Space');
  expect(await page.locator('#field').inputValue()).toBe(' ');
  expect(await page.evaluate(() => (window as any).dictation.controller.state.value)).toBe('idle');
  await page.locator('#field').blur();

  await page.keyboard.down('Space');
  await page.waitForFunction(() => (window as any).dictation.controller.state.value === 'recording', null, { timeout: 10_000 });
  expect(await page.getByRole('status').textContent()).toBe('Listening — release to transcribe');
  // Three seconds of captured audio, by the audio clock: the take the service gets holds that much.
  await waitAudioSeconds(page, 1.5);
  await page.screenshot({ path: join(outputDir, 'dictation-recording.png'), fullPage: true });
  await waitAudioSeconds(page, 1.5);
  await page.keyboard.up('Space');

  const row = page.locator('.history-row:not(.live) .history-text');
  await row.waitFor({ timeout: 15_000 });
  expect(await row.allTextContents()).toEqual(['Hello from the test, cleaned.']);
  expect(await page.locator('.heard-text').textContent()).toBe('hello from the test');
  expect(await page.locator('.record-timing').textContent()).toMatch(/^⏱ \d+\.\ds — stt \d+\.\ds \(api 0\.0s\) · write \d+\.\ds \(first \d+\.\ds\)$/);

  const state = await page.evaluate(() => {
    const d = (window as any).dictation;
    return { state: d.controller.state.value, last: d.controller.lastInsertion.value, error: (window as any).errorBanner.value };
  });
  expect(state).toEqual({ state: 'idle', last: { text: '', at: 0, ctx: '' }, error: null });
  await page.screenshot({ path: join(outputDir, 'dictation-after-round.png'), fullPage: true });

  // The service got a real recording: a WAV of about the held time, at 16 kHz, with the transcript asked for.
  // The stub has no stream route: the take's stream is refused at the press and the whole take goes at the release.
  expect(service.requests.filter((r) => r.path === '/api/transcribe-stream')).toHaveLength(1);
  const [transcribeReq, cleanReq] = service.requests.filter((r) => r.path.startsWith('/api/') && r.path !== '/api/transcribe-stream');
  expect(transcribeReq.path).toBe('/api/transcribe');
  const form = await new Response(new Uint8Array(transcribeReq.body), { headers: { 'content-type': String(transcribeReq.headers['content-type']) } }).formData();
  const audio = form.get('audio') as File;
  const bytes = new Uint8Array(await audio.arrayBuffer());
  const view = new DataView(bytes.buffer);
  expect(audio.name).toBe('recording');
  expect(view.getUint32(24, true)).toBe(16000);
  expect(bytes.length).toBeGreaterThan(44 + 2 * 16000 * 2.5);
  expect(JSON.parse(cleanReq.body.toString())).toMatchObject({ transcript: 'hello from the test', vocabulary: [], replacements: [] });
  expect(JSON.parse(cleanReq.body.toString())).not.toHaveProperty('context');

  // An auto-repeated Space starts nothing; losing the window's focus lets go of a held Space.
  const engineState = () => page.evaluate(() => (window as any).dictation.controller.state.value as string);
  await page.evaluate(() => dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ', repeat: true })));
  // Had the repeat started a round, the controller would not settle back to idle.
  await page.evaluate(() => Promise.race([
    (window as any).dictation.controller.whenIdle(), new Promise((ok) => setTimeout(ok, 5000))]));
  expect(await engineState()).toBe('idle');
  await page.keyboard.down('Space');
  await page.waitForFunction(() => (window as any).dictation.controller.state.value === 'recording', null, { timeout: 10_000 });
  await page.evaluate(() => dispatchEvent(new Event('blur')));
  await page.waitForFunction(() => (window as any).dictation.controller.state.value === 'idle', null, { timeout: 15_000 });
  await page.keyboard.up('Space');
  expect(errors).toEqual([]);
  await page.close();
});

test('inside a host, the /app page turns ptt-press and ptt-release into one insert_text and one flow-idle', async () => {
  const built = await import('node:fs').then((fs) => fs.existsSync(`${distDir}/app/index.html`));
  expect(built, 'console/dist must be built (vite build) before this test').toBe(true);
  const site = await serveDist(distDir);
  // Inside the host the microphone opens at page start, long before the press:
  // this browser's fake microphone repeats the sentence so the take holds speech.
  const looping = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${loopFile}`, '--autoplay-policy=no-user-gesture-required',
  ]);
  const { page, errors } = await openInFakeHost(looping.browser);
  service.requests.length = 0;
  try {
    await page.goto(`${site.url}/app/`);
    await page.getByRole('button', { name: 'Hold to dictate' }).waitFor({ timeout: 15_000 });
    await deliver(page, 'ptt-press', 'Text Editor');
    await page.getByText('Listening — release to transcribe').waitFor({ timeout: 10_000 });
    // Four and a half seconds of captured audio, by the audio clock, for the speech monitor to count its voiced frames.
    await waitAudioSeconds(page, 4.5);
    await page.screenshot({ path: join(outputDir, 'app-recording.png') });
    await deliver(page, 'ptt-release');
    await page.locator('.history-row:not(.live) .history-text').waitFor({ timeout: 15_000 })
      .catch(async (e) => { throw new Error(`${e.message}; error banner: ${await page.locator('.banner-error, [role=alert]').allTextContents()}`); });
    await page.getByText('Hold to talk').waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(outputDir, 'app-after-round.png') });

    const log = await page.evaluate(() => window.__fakeBridge!);
    // With the user's words (none yet) and the clipboard given back after the paste.
    expect(log.invokes.filter((c) => c.command === 'insert_text')).toEqual([{ command: 'insert_text', args: { text: 'Hello from the test, cleaned.', keep_case: [], keep_clipboard: false } }]);
    expect(log.emits.filter((e) => e.event === 'flow-idle')).toEqual([{ event: 'flow-idle', payload: { ms: expect.any(Number) } }]);
    expect(log.emits.some((e) => e.event === 'mic-spectrum')).toBe(true);
    const clean = service.requests.find((r) => r.path === '/api/clean')!;
    expect(JSON.parse(clean.body.toString())).toMatchObject({ transcript: 'hello from the test', context: 'Text Editor' });

    // The record button: held with the pointer, a round without context; its context menu never opens.
    const button = page.getByRole('button', { name: 'Hold to dictate' });
    expect(await button.evaluate((b) => b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })))).toBe(false);
    await button.hover();
    await page.mouse.down();
    await page.getByText('Listening — release to transcribe').waitFor({ timeout: 10_000 });
    await waitAudioSeconds(page, 4.5);
    await page.mouse.up();
    await page.getByText('Hold to talk').waitFor({ timeout: 15_000 });
    await page.waitForFunction(() => window.__fakeBridge!.emits.filter((e) => e.event === 'flow-idle').length === 2, null, { timeout: 10_000 });
    const cleans = service.requests.filter((r) => r.path === '/api/clean').map((r) => JSON.parse(r.body.toString()));
    expect(cleans).toHaveLength(2);
    expect(cleans[1]).not.toHaveProperty('context');
    expect(await page.locator('.history-row:not(.live)').count()).toBe(2);
    expect(errors).toEqual([]);
  } finally {
    await page.context().close();
    await looping.close();
    await site.close();
  }
});

test('handsfree in the /app page: each spoken sentence becomes its own round, announced to the overlay', async () => {
  const site = await serveDist(distDir);
  mkdirSync(`${work.dir}/pauses`, { recursive: true });
  const sentences = spokenWav(`${work.dir}/pauses`, 'hello from the test', 0.3, 2.2);
  const looping = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${sentences}`, '--autoplay-policy=no-user-gesture-required',
  ]);
  const { page, errors } = await openInFakeHost(looping.browser);
  // The microphone falls silent from an utterance's end until its round has
  // ended, so the next sentence cannot start while a slow machine still works
  // on the last one: each round's events come in one piece.
  await page.addInitScript(() => {
    const streams: MediaStream[] = [];
    const media = navigator.mediaDevices;
    const open = media.getUserMedia.bind(media);
    media.getUserMedia = async (constraints) => { const s = await open(constraints); streams.push(s); return s; };
    const hear = (on: boolean) => { for (const s of streams) for (const t of s.getAudioTracks()) t.enabled = on; };
    const bridge = window.__voxlet!;
    const emit = bridge.emit.bind(bridge);
    bridge.emit = (event: string, payload: unknown) => {
      if (event === 'overlay-processing') hear(false);
      if (event === 'flow-idle') hear(true);
      return emit(event, payload);
    };
  });
  service.requests.length = 0;
  try {
    await page.goto(`${site.url}/app/`);
    await page.getByRole('button', { name: 'Handsfree' }).click();
    expect(await page.getByRole('button', { name: 'Handsfree' }).getAttribute('aria-pressed')).toBe('true');
    // Two utterances kept as rounds. On a loaded machine the detector may also hear a piece of
    // speech too short to keep, which ends as a dropped utterance (no processing) in between.
    await page.waitForFunction(() => {
      let processing = false, kept = 0;
      for (const e of window.__fakeBridge!.emits) {
        if (e.event === 'overlay-processing') processing = true;
        if (e.event === 'flow-idle') { if (processing) kept++; processing = false; }
      }
      return kept >= 2;
    }, null, { timeout: 60_000 });
    await page.getByRole('button', { name: 'Handsfree' }).click();
    // The overlay's events; the spectrum and the tray's handsfree reports go alongside them.
    const events = await page.evaluate(() => window.__fakeBridge!.emits.map((e) => e.event).filter((e) => e !== 'mic-spectrum' && e !== 'handsfree'));
    // Each utterance: shown and listening at speech start, processing at its end, then its round's
    // flow-idle; a dropped one is shown and listening, then its flow-idle.
    const rounds: string[][] = [];
    for (let at = 0; at < events.length;) {
      const end = events.indexOf('flow-idle', at);
      if (end < 0) break;
      rounds.push(events.slice(at, end + 1));
      at = end + 1;
    }
    const kept = ['overlay-show', 'overlay-listening', 'overlay-processing', 'flow-idle'];
    const dropped = ['overlay-show', 'overlay-listening', 'flow-idle'];
    for (const round of rounds) expect([kept, dropped], JSON.stringify(events)).toContainEqual(round);
    expect(rounds.filter((r) => r.includes('overlay-processing')).length).toBeGreaterThanOrEqual(2);
    const cleans = service.requests.filter((r) => r.path === '/api/clean').map((r) => JSON.parse(r.body.toString()));
    expect(cleans.length).toBeGreaterThanOrEqual(2);
    for (const c of cleans) expect(c).not.toHaveProperty('context');
    expect(await page.locator('.history-row:not(.live)').count()).toBeGreaterThanOrEqual(2);
    expect(errors).toEqual([]);
  } finally {
    await looping.close();
    await site.close();
  }
});

test('handsfree in the /app page: a cough too short to keep ends with one flow-idle and the page back at rest', { timeout: 150_000 }, async () => {
  const site = await serveDist(distDir);
  mkdirSync(`${work.dir}/burst`, { recursive: true });
  const coughing = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${burstWav(`${work.dir}/burst`)}`, '--autoplay-policy=no-user-gesture-required',
  ]);
  const { page, errors } = await openInFakeHost(coughing.browser);
  service.requests.length = 0;
  const events = () => page.evaluate(() => window.__fakeBridge!.emits.map((e) => e.event).filter((e) => e !== 'mic-spectrum' && e !== 'handsfree'));
  try {
    await page.goto(`${site.url}/app/`);
    await page.getByRole('button', { name: 'Handsfree' }).click();
    // The burst repeats every six seconds; the first one the detector hears starts an utterance.
    await page.waitForFunction(() => window.__fakeBridge!.emits.some((e) => e.event === 'overlay-show'), null, { timeout: 40_000 });
    // The utterance ends 14 quiet frames (1.3 s) after the burst, too short to keep.
    await page.waitForFunction(() => window.__fakeBridge!.emits.some((e) => e.event === 'flow-idle'), null, { timeout: 30_000 })
      .catch(async () => { throw new Error(`no flow-idle after the burst; status "${await page.getByRole('status').textContent()}"`); });
    const heard = await events();
    expect(heard.slice(0, 3)).toEqual(['overlay-show', 'overlay-listening', 'flow-idle']);
    expect(heard.filter((e) => e === 'overlay-processing')).toEqual([]);
    expect(await page.evaluate(() => (window as any).__fakeBridge.emits.filter((e: { event: string }) => e.event === 'flow-idle').length)).toBe(1);
    expect(await page.getByRole('status').textContent()).toBe('Handsfree — just speak');
    // Nothing of the cough was sent (the page's start-up reads are not rounds; the utterances' streams
    // were refused), nothing was transcribed or cleaned, and the chord records again.
    const startup = ['/api/deployment', '/api/rounds', '/api/transcribe-stream'];
    expect(service.requests.filter((r) => r.path.startsWith('/api/') && !startup.includes(r.path))).toEqual([]);
    await page.getByRole('button', { name: 'Handsfree' }).click();
    await deliver(page, 'ptt-press', 'Text Editor');
    await page.getByText('Listening — release to transcribe').waitFor({ timeout: 10_000 });
    await deliver(page, 'ptt-release');
    await page.getByText('Hold to talk').waitFor({ timeout: 10_000 });
    expect(errors).toEqual([]);
  } finally {
    await coughing.close();
    await site.close();
  }
});
