// Rounds against a service that misbehaves, over real HTTP: whatever happens,
// the round ends "idle" with exactly one flow-idle and nothing is pasted
// twice. The harness page runs under a fake host bridge, so emits and
// insertions are recorded; Chromium's fake microphone repeats a sentence.
// The transcription answer is held until the test has pressed a second time,
// so that press always lands while the round runs, however fast the answer.
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { buildDictationHarness, spokenWav, tempDir } from './lib/dictation-harness';
import { installFakeBridge } from './lib/fake-bridge';
import { trackAudioClock, waitAudioSeconds } from './lib/page-waits';

type Fault = 'mic-gone' | 'refused' | 'transcribe-hangs-up' | 'transcribe-garbage' | 'transcribe-500' | 'clean-breaks' | 'clean-garbage-status';

const work = tempDir('voxlet-faults-');
let fault: Fault = 'refused';
let service: Server;
let serviceUrl: string;
let deadUrl: string;
let pages: StaticServer;
let chrome: ChromiumHandle;
/** Resolves once the test lets the held transcription answer go. */
let answerHeld: Promise<void> = Promise.resolve();

beforeAll(async () => {
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type, authorization' };
  service = createServer((req, res) => {
    if (req.method === 'OPTIONS') { res.writeHead(204, cors).end(); return; }
    req.resume();
    req.on('end', async () => {
      if (req.url === '/api/transcribe') {
        await answerHeld;
        if (fault === 'transcribe-hangs-up') { req.socket.destroy(); return; }
        if (fault === 'transcribe-garbage') { res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end('<html>oops'); return; }
        if (fault === 'transcribe-500') { res.writeHead(500, { ...cors, 'content-type': 'text/html' }).end('<h1>Bad gateway</h1>'); return; }
        res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ text: 'the raw words' }));
      } else if (req.url === '/api/clean') {
        if (fault === 'clean-garbage-status') { res.writeHead(502, cors).end('upstream down'); return; }
        res.writeHead(200, { ...cors, 'content-type': 'text/plain' });
        res.write('The partial');
        setTimeout(() => req.socket.destroy(), 50);
      } else res.writeHead(404, cors).end();
    });
  });
  await new Promise<void>((ok) => service.listen(0, '127.0.0.1', ok));
  serviceUrl = `http://127.0.0.1:${(service.address() as { port: number }).port}`;
  // A port that was free a moment ago: nothing answers there.
  const probe = createServer();
  await new Promise<void>((ok) => probe.listen(0, '127.0.0.1', ok));
  deadUrl = `http://127.0.0.1:${(probe.address() as { port: number }).port}`;
  await new Promise((ok) => probe.close(ok));

  await buildDictationHarness(`${work.dir}/site`, serviceUrl);
  const wav = spokenWav(work.dir, 'testing one two three', 0.2, 0.3);
  pages = await serveDist(`${work.dir}/site`);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`, '--autoplay-policy=no-user-gesture-required',
  ]);
}, 120_000);

afterAll(async () => {
  await chrome?.close();
  await pages?.close();
  await new Promise((ok) => { service?.closeAllConnections(); service?.close(ok); });
  work.remove();
});

const UNREACHABLE = 'the service is not running at its address';

test.each<[Fault, string | null, string[]]>([
  ['mic-gone', 'Cleanup failed — inserted the raw transcript instead.', ['the raw words']],
  // No answer at all: the service's address in words, never the browser's own ("Failed to fetch").
  ['refused', UNREACHABLE, []],
  ['transcribe-hangs-up', UNREACHABLE, []],
  ['transcribe-garbage', null, []],
  ['transcribe-500', 'Transcription failed.', []],
  ['clean-breaks', 'Cleanup failed — inserted the raw transcript instead.', ['the raw words']],
  ['clean-garbage-status', 'Cleanup failed — inserted the raw transcript instead.', ['the raw words']],
])('%s: the round ends idle with one flow-idle', async (which, message, inserted) => {
  fault = which;
  let letAnswerGo = () => {};
  answerHeld = new Promise<void>((ok) => { letAnswerGo = ok; });
  const context = await chrome.browser.newContext();
  const page = await context.newPage();
  await installFakeBridge(page);
  await trackAudioClock(page);
  const url = which === 'refused' ? deadUrl : serviceUrl;
  await page.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: url })};`,
  }));
  // Nothing listens at the dead address, so the request is held in the browser
  // instead, then sent on to be refused for real.
  if (which === 'refused') {
    await page.route(`${deadUrl}/api/transcribe`, async (route) => { await answerHeld; await route.continue(); });
  }
  try {
    await page.goto(`${pages.url}/e2e/pages/dictation/`);
    await page.waitForFunction(() => (window as any).dictation !== undefined);
    // Notes the engine state each Space press and release found, after the page's own handlers ran.
    await page.evaluate(() => {
      const seen: { type: string; state: string }[] = [];
      (window as any).spaceSeen = seen;
      for (const type of ['keydown', 'keyup']) {
        addEventListener(type, (e) => {
          if ((e as KeyboardEvent).code === 'Space') seen.push({ type, state: (window as any).dictation.controller.state.value });
        });
      }
    });
    // The host-side start-up opens the microphone before the press.
    await page.waitForFunction(() => (window as any).dictation.audio.hasGraph() === true, null, { timeout: 30_000 });
    await page.keyboard.down('Space');
    await page.waitForFunction(() => (window as any).dictation.controller.state.value === 'recording', null, { timeout: 15_000 });
    // Hold for two seconds of captured speech (and, should a speech monitor run, its voiced frames).
    await waitAudioSeconds(page, 2);
    await page.waitForFunction(() => !(window as any).dictation.audio.monitorRunning.value || (window as any).dictation.audio.voicedFrames.value >= 5, null, { timeout: 30_000 });
    // The microphone goes away mid-take: the take ends with what was captured.
    if (which === 'mic-gone') {
      await page.evaluate(async () => (await (window as any).dictation.audio.ensureMicrophone()).getTracks().forEach((t: MediaStreamTrack) => t.stop()));
    }
    await page.keyboard.up('Space');
    // A second press hammered in while the round runs changes nothing.
    await page.keyboard.down('Space');
    await page.keyboard.up('Space');
    await page.waitForFunction(() => (window as any).spaceSeen.length === 4, null, { timeout: 15_000 });
    // Only now may the service answer: the second press found the round busy.
    const seen = await page.evaluate(() => (window as any).spaceSeen as { type: string; state: string }[]);
    expect(seen.map((s) => s.type)).toEqual(['keydown', 'keyup', 'keydown', 'keyup']);
    expect(seen[2].state).toBe('transcribing');
    letAnswerGo();
    await page.waitForFunction(() => {
      const log = window.__fakeBridge!;
      return log.emits.some((e) => e.event === 'flow-idle') && (window as any).dictation.controller.state.value === 'idle';
    }, null, { timeout: 30_000 });
    // No start or round is left in flight that could still emit.
    await page.evaluate(() => (window as any).dictation.controller.whenIdle());
    const result = await page.evaluate(() => ({
      flowIdles: window.__fakeBridge!.emits.filter((e) => e.event === 'flow-idle').length,
      inserted: window.__fakeBridge!.invokes.filter((c) => c.command === 'insert_text').map((c) => c.args.text),
      error: (window as any).errorBanner.value as string | null,
      state: (window as any).dictation.controller.state.value,
    }));
    expect(result.state).toBe('idle');
    expect(result.inserted).toEqual(inserted);
    // The press hammered in after the release found the round busy: one flow-idle in all.
    expect(result.flowIdles).toBe(1);
    if (message === null) expect(result.error).toBeTruthy();
    else if (message === UNREACHABLE) expect(result.error).toBe(`The Voxlet service is not running at ${url}.`);
    else expect(result.error).toBe(message);
  } finally {
    letAnswerGo();
    await context.close();
  }
});
