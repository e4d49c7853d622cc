// The built /app page's Dictation tab inside a (stand-in) host, as the user
// sees it: the record area, its status line through a round, the live history
// row, and both banners fed by real rounds against a service on 127.0.0.1
// whose answers the test controls round by round.
import { mkdirSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { spokenWav, tempDir } from './lib/dictation-harness';
import { settled, trackAudioClock, waitAudioSeconds } from './lib/page-waits';

interface NextRound {
  transcript?: string;
  /** Transcription fails with this status and JSON error. */
  transcribeError?: { status: number; error: string };
  /** The clean-up stream sends its first piece, then waits for `finishClean`. */
  holdClean?: boolean;
  cleaned?: string[];
}

const work = tempDir('voxlet-app-tab-');
let service: { url: string; server: Server; next: NextRound; finishClean: (() => void) | null };
let site: StaticServer;
let chrome: ChromiumHandle;
let page: Page;
const errors: string[] = [];

function startService(): Promise<typeof service> {
  const state = { next: {} as NextRound, finishClean: null as (() => void) | null };
  const cors = {
    'access-control-allow-origin': '*',
    'access-control-allow-headers': 'content-type, authorization',
    'access-control-expose-headers': 'x-stt-ms',
  };
  const server = createServer((req, res) => {
    if (req.method === 'OPTIONS') { res.writeHead(204, cors).end(); return; }
    req.resume();
    req.on('end', () => {
      const path = new URL(req.url ?? '/', 'http://x').pathname;
      const next = state.next;
      if (path === '/api/transcribe') {
        if (next.transcribeError) {
          res.writeHead(next.transcribeError.status, { ...cors, 'content-type': 'application/json' })
            .end(JSON.stringify({ error: next.transcribeError.error }));
        } else {
          res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ text: next.transcript ?? '' }));
        }
      } else if (path === '/api/clean') {
        const pieces = next.cleaned ?? [];
        res.writeHead(200, { ...cors, 'content-type': 'text/plain; charset=utf-8' });
        if (pieces.length > 0) res.write(pieces[0]);
        const rest = () => { for (const p of pieces.slice(1)) res.write(p); res.end(); };
        if (next.holdClean) state.finishClean = () => { state.finishClean = null; rest(); };
        else rest();
      } else if (path === '/api/command') {
        res.writeHead(500, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ error: 'no command' }));
      } else {
        res.writeHead(404, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ error: 'not found' }));
      }
    });
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => {
    const url = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    ok(Object.assign(state, { url, server }));
  }));
}

const flowIdles = () => page.evaluate(() => window.__fakeBridge!.emits.filter((e) => e.event === 'flow-idle').map((e) => e.payload));
const status = () => page.locator('.record-status');

/** Holds the chord for 3.5 s of captured audio, by the audio clock, so the speech monitor counts voiced frames. */
async function dictate(next: NextRound): Promise<void> {
  service.next = next;
  await deliver(page, 'ptt-press', 'Text Editor');
  await page.getByText('Listening — release to transcribe').waitFor({ timeout: 10_000 });
  await waitAudioSeconds(page, 3.5);
  await deliver(page, 'ptt-release');
}

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  service = await startService();
  site = await serveDist();
  // The host opens the microphone at page start, long before a press: the fake
  // microphone repeats a sentence so every take holds speech.
  const speech = spokenWav(work.dir, 'hello from the test, and once more hello from the test', 0.1, 0.1);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speech}`, '--autoplay-policy=no-user-gesture-required',
  ]);
  const context = await chrome.browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page);
  // The timing line is read here; a new profile keeps it off.
  await page.addInitScript(() => localStorage.setItem('voxlet.timing', '1'));
  await trackAudioClock(page);
  await page.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: service.url })};`,
  }));
  await page.goto(`${site.url}/app/`);
  await page.getByRole('button', { name: 'Hold to dictate' }).waitFor({ timeout: 15_000 });
}, 120_000);

afterAll(async () => {
  await chrome?.close();
  await site?.close();
  await new Promise((ok) => { service?.server.closeAllConnections(); service?.server.close(ok); });
  work.remove();
});

describe('the Dictation tab inside the host', () => {
  test('the idle record area: its sizes, texts and the hint with its key caps', async () => {
    const button = page.getByRole('button', { name: 'Hold to dictate' });
    // Measured once the tab has faded in, not mid-transform.
    await settled(page);
    const box = await button.boundingBox();
    // Layout boxes can come back a hair under a whole pixel (sub-pixel transforms while the tab fades in).
    expect([box?.width, box?.height].map((v) => Math.round(v ?? 0))).toEqual([132, 132]);
    expect(await status().textContent()).toBe('Hold to talk');
    expect(await page.locator('.dictation-hint').textContent()).toBe('Hold the button or Space — or Ctrl + Shift + Space in any app');
    expect(await page.locator('.dictation-hint kbd').allTextContents()).toEqual(['Space', 'Ctrl', 'Shift', 'Space']);
    const handsfree = page.getByRole('button', { name: 'Handsfree' });
    expect(await handsfree.getAttribute('title')).toBe('Handsfree: speak naturally, no key needed — pauses end each utterance');
    // Next to the toggle: the label "Language" and the drop-down of the 21 languages.
    const picker = page.locator('.dictation-toolbar label');
    expect(await picker.locator('span').textContent()).toBe('Language');
    expect(await page.getByRole('combobox', { name: 'Language', exact: true }).locator('option').count()).toBe(20);
    expect(await page.getByText('Hold, speak, release — every dictation lands here, cleaned.').isVisible()).toBe(true);
    // Items of the record area and what follows stand apart rather than touching.
    const statusBox = (await status().boundingBox())!;
    const hintBox = (await page.locator('.dictation-hint').boundingBox())!;
    expect(hintBox.y - (statusBox.y + statusBox.height)).toBeGreaterThanOrEqual(12);
    // Without a statistics card the record button stands in the middle of the content area.
    const content = (await page.locator('.content').boundingBox())!;
    expect(Math.abs(box!.x + box!.width / 2 - (content.x + content.width / 2))).toBeLessThan(2);
    await page.screenshot({ path: join(outputDir, 'app-dictation-idle.png') });
  });

  test('while cleaning: busy status with its stepping ellipsis, the live row "now", then the row and the timing line', async () => {
    await dictate({ transcript: 'hello from the test', cleaned: ['Hello from ', 'the test.'], holdClean: true });
    await page.locator('.history-row.live').waitFor({ timeout: 15_000 });
    expect(await status().textContent()).toBe('Cleaning up');
    expect(await page.locator('.history-row.live .history-time').textContent()).toBe('now');
    expect(await page.locator('.history-row.live .history-text').textContent()).toBe('Hello from ');
    expect(await page.getByRole('button', { name: 'Hold to dictate' }).isDisabled()).toBe(true);
    // The ellipsis steps on its own: sampled every frame until three different ones were seen.
    const dots = await status().evaluate((el) => new Promise<string[]>((ok) => {
      const seen = new Set<string>();
      const started = performance.now();
      const sample = () => {
        seen.add(getComputedStyle(el, '::after').content);
        if (seen.size >= 3 || performance.now() - started > 20_000) ok([...seen]);
        else requestAnimationFrame(sample);
      };
      sample();
    }));
    expect(new Set(dots).size).toBeGreaterThanOrEqual(3);
    await page.screenshot({ path: join(outputDir, 'app-cleaning.png') });

    service.finishClean?.();
    await page.getByText('Hold to talk').waitFor({ timeout: 10_000 });
    expect(await page.locator('.history-row.live').count()).toBe(0);
    expect(await page.locator('.history-row .history-text').allTextContents()).toEqual(['Hello from the test.']);
    expect(await page.locator('.heard-label').textContent()).toBe('Heard');
    expect(await page.locator('.record-timing').textContent()).toMatch(/^⏱ \d+\.\ds — stt \d+\.\ds · write \d+\.\ds \(first \d+\.\ds\)$/);
    expect(await flowIdles()).toEqual([{ ms: expect.any(Number) }]);
  });

  test('a failed transcription shows the service\'s message in the error banner; the next press clears it', async () => {
    await dictate({ transcribeError: { status: 500, error: 'The transcriber is down for maintenance.' } });
    const banner = page.getByRole('alert');
    await banner.waitFor({ timeout: 15_000 });
    expect(await banner.textContent()).toBe('The transcriber is down for maintenance.');
    // The message alone is announced; the banner around it has its close button.
    expect(await page.locator('.banner-error').getByRole('button', { name: 'dismiss' }).count()).toBe(1);
    await page.getByText('Hold to talk').waitFor({ timeout: 10_000 });
    expect((await flowIdles()).at(-1)).toBeNull();
    await page.screenshot({ path: join(outputDir, 'app-error-banner.png') });

    await deliver(page, 'ptt-press', 'Text Editor');
    await page.getByText('Listening — release to transcribe').waitFor({ timeout: 10_000 });
    expect(await page.locator('.banner-error').count()).toBe(0);
    service.next = { transcript: '' };
    await deliver(page, 'ptt-release');
    await page.getByRole('alert').waitFor({ timeout: 15_000 });
    expect(await page.getByRole('alert').textContent()).toMatch(/^No speech (captured — keep holding while you talk|detected in the recording)\.$/);
  });

  test('a spoken save-word: the notice banner with its dismiss button, the word in My words, the saved word to the pill', async () => {
    await dictate({ transcript: 'Save the word Voxlet.' });
    const notice = page.locator('.banner-notice');
    await notice.waitFor({ timeout: 15_000 });
    expect(await notice.locator('span').textContent()).toBe('Saved to My Words: Voxlet');
    expect((await flowIdles()).at(-1)).toEqual({ saved: 'Voxlet' });
    expect(await page.evaluate(() => localStorage.getItem('voxlet.mywords'))).toBe('Voxlet');
    expect(await page.locator('.history-row:not(.live)').count()).toBe(1);
    await page.screenshot({ path: join(outputDir, 'app-notice-banner.png') });
    await notice.getByRole('button', { name: 'dismiss' }).click();
    expect(await notice.count()).toBe(0);
    // Said again in another case: the word is there already, and nothing new is saved.
    await dictate({ transcript: 'save the word voxlet' });
    await page.getByText('Already in My Words: Voxlet').waitFor({ timeout: 15_000 });
    expect(await page.evaluate(() => localStorage.getItem('voxlet.mywords'))).toBe('Voxlet');
    await notice.getByRole('button', { name: 'dismiss' }).click();
    expect(errors).toEqual([]);
  });

  test('handsfree: the toggle\'s "on" look and the status lines while it listens', async () => {
    service.next = { transcript: 'hello from the test', cleaned: ['Hello from the test.'] };
    const toggle = page.getByRole('button', { name: 'Handsfree' });
    await toggle.click();
    expect(await toggle.getAttribute('aria-pressed')).toBe('true');
    expect(await toggle.evaluate((el) => getComputedStyle(el).borderColor)).toBe('rgb(109, 90, 232)');
    // The looping sentence soon starts an utterance.
    await page.getByText('Hearing you…').waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(outputDir, 'app-handsfree.png') });
    await toggle.click();
    expect(await toggle.getAttribute('aria-pressed')).toBe('false');
    await page.waitForFunction(() => document.querySelector('.record-status')?.textContent === 'Hold to talk', null, { timeout: 20_000 });
    // The tray's check item: it switches handsfree, and the host hears every change whoever made it.
    const reports = () => page.evaluate(() => window.__fakeBridge!.emits.filter((e) => e.event === 'handsfree').map((e) => e.payload));
    await deliver(page, 'handsfree-set', { on: true });
    await expect.poll(() => toggle.getAttribute('aria-pressed')).toBe('true');
    await deliver(page, 'handsfree-set', { on: false });
    await expect.poll(() => toggle.getAttribute('aria-pressed')).toBe('false');
    expect((await reports()).slice(-5)).toEqual([{ on: false }, { on: true }, { on: false }, { on: true }, { on: false }]);
    expect(errors).toEqual([]);
  });
});

test('without a usable microphone the panel says so, the button is disabled and a press ends at once', async () => {
  // No fake capture device and no permission: the browser refuses the microphone.
  const bare = await launchChromium();
  try {
    const p = await (await bare.browser.newContext()).newPage();
    const pageErrors: string[] = [];
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await installFakeBridge(p);
    await p.route('**/config.js', (route) => route.fulfill({
      contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: service.url })};`,
    }));
    await p.goto(`${site.url}/app/`);
    const message = p.getByText('Microphone access is blocked. Allow the microphone in your system settings, then reload.');
    await message.waitFor({ timeout: 15_000 });
    expect(await p.getByRole('button', { name: 'Hold to dictate' }).isDisabled()).toBe(true);
    await deliver(p, 'ptt-press', 'Text Editor');
    // The host showed the overlay at the press; the page lets it hide again.
    await p.waitForFunction(() => window.__fakeBridge!.emits.some((e) => e.event === 'flow-idle'), null, { timeout: 10_000 });
    await deliver(p, 'ptt-release');
    expect(await p.locator('.record-status').textContent()).toBe('Hold to talk');
    await p.screenshot({ path: join(outputDir, 'app-microphone-blocked.png') });

    // Handsfree cannot start either: its message, with the browser's reason in parentheses, and the toggle stays off.
    const handsfree = p.getByRole('button', { name: 'Handsfree' });
    await handsfree.click();
    const banner = p.locator('.banner-error [role=alert]');
    await banner.waitFor({ timeout: 15_000 });
    expect(await banner.textContent()).toMatch(/^Couldn't start handsfree mode — check microphone access and try again\.( \(.{1,140}\))?$/);
    expect(await handsfree.getAttribute('aria-pressed')).toBe('false');
    expect(pageErrors).toEqual([]);
  } finally {
    await bare.close();
  }
});
