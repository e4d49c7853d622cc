// A round the service answered but could not store, in the /app page under a
// stand-in host with Chromium's fake microphone: the clean-up's stream says
// "not stored" after its text, the text shown and pasted is only the text, the
// console keeps the round in its own storage (across a reload) and shows it as
// waiting, and sends it with /api/store-round once the service can store again.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { distDir, launchChromium, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { spokenWav, tempDir } from './lib/dictation-harness';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { trackAudioClock, waitAudioSeconds } from './lib/page-waits';

const ROUND = '3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c';
const work = tempDir('voxlet-unsaved-');
let site: StaticServer;
let chrome: ChromiumHandle;
let service: Server;
let serviceUrl = '';
/** Whether the stand-in service can store rounds; it answers 503 while it cannot. */
let canStore = false;
const stored: unknown[] = [];
const refused: number[] = [];

function startService(): Promise<void> {
  service = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type, authorization',
      // A page on another origin reads Retry-After only when the service exposes it; without it the
      // console waits its own default (30 s) before it sends again.
      'access-control-expose-headers': 'x-stt-ms, x-voxlet-round, retry-after',
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors).end(); return; }
    const parts: Buffer[] = [];
    req.on('data', (p: Buffer) => parts.push(p));
    req.on('end', () => {
      const path = new URL(req.url ?? '/', 'http://x').pathname;
      const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
        res.writeHead(status, { ...cors, 'content-type': 'application/json', ...headers }).end(JSON.stringify(body));
      if (path === '/api/transcribe') return json(200, { text: 'hello there', roundId: ROUND });
      if (path === '/api/clean') {
        res.writeHead(200, { ...cors, 'content-type': 'text/plain; charset=utf-8', 'x-voxlet-round': ROUND });
        res.write('Hello there.');
        res.end('\u001e{"stored":false,"reason":"The store cannot be reached."}');
        return;
      }
      if (path === '/api/store-round') {
        if (!canStore) { refused.push(Date.now()); return json(503, { error: 'The store cannot be reached.' }, { 'Retry-After': '1' }); }
        stored.push(JSON.parse(Buffer.concat(parts).toString()));
        return json(200, { stored: true, roundId: ROUND });
      }
      if (path === '/api/rounds') return json(503, { error: 'The store cannot be reached.' }, { 'Retry-After': '1' });
      return json(404, { error: 'Not found.' });
    });
  });
  return new Promise((ok) => service.listen(0, '127.0.0.1', () => {
    serviceUrl = `http://127.0.0.1:${(service.address() as AddressInfo).port}`;
    ok();
  }));
}

beforeAll(async () => {
  await startService();
  site = await serveDist(distDir);
  const speech = spokenWav(work.dir, 'hello there, this is a round', 0.3, 0.5);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speech}`, '--autoplay-policy=no-user-gesture-required',
  ]);
}, 120_000);

afterAll(async () => {
  await chrome?.close();
  await site?.close();
  await new Promise((ok) => { service?.closeAllConnections(); service?.close(ok); });
  work.remove();
});

const waiting = (page: Page) => page.locator('.history-waiting');
const rows = (page: Page) => page.locator('.history-row:not(.live) .history-text').allInnerTexts();

test('a round the service could not store waits in the console, survives a reload and is saved once the service can', async () => {
  const context = await chrome.browser.newContext();
  context.setDefaultTimeout(15_000);
  await context.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: serviceUrl })};`,
  }));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page);
  await trackAudioClock(page);
  await page.goto(`${site.url}/app/`);
  // The store is down at start: the history says so rather than looking empty.
  await page.locator('.history-not-loaded').waitFor();

  await deliver(page, 'ptt-press', 'Text Editor');
  await page.getByText('Listening — release to transcribe').waitFor();
  await waitAudioSeconds(page, 2);
  await deliver(page, 'ptt-release');
  await page.getByText('Hold to talk').waitFor({ timeout: 30_000 });

  // Only the text is shown and pasted; the report after it is the console's to read.
  expect(await rows(page)).toEqual(['Hello there.']);
  const pasted = await page.evaluate(() => window.__fakeBridge!.invokes.filter((i) => i.command === 'insert_text').map((i) => i.args.text));
  expect(pasted).toEqual(['Hello there.']);
  await expect.poll(() => waiting(page).innerText()).toBe('1 dictation waiting to be saved');
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('voxlet.pending-rounds') ?? '[]'));
  expect(kept).toEqual([expect.objectContaining({ roundId: ROUND, raw: 'hello there', final: 'Hello there.' })]);

  // A reload keeps it waiting, and in the history, though the service cannot list its own rounds yet.
  await page.reload();
  await expect.poll(() => waiting(page).innerText()).toBe('1 dictation waiting to be saved');
  await expect.poll(() => rows(page)).toEqual(['Hello there.']);
  // The service refuses while it cannot store; the console tries again after its Retry-After.
  await expect.poll(() => refused.length, { timeout: 10_000 }).toBeGreaterThanOrEqual(2);
  expect(stored).toEqual([]);
  canStore = true;
  await waiting(page).waitFor({ state: 'detached', timeout: 10_000 });
  // With the application it was dictated into, which the service keeps with the round.
  expect(stored).toEqual([{ roundId: ROUND, at: kept[0].at, raw: 'hello there', final: 'Hello there.', speechMs: kept[0].speechMs, app: 'Text Editor' }]);
  expect(await page.evaluate(() => localStorage.getItem('voxlet.pending-rounds'))).toBe('[]');
  expect(errors).toEqual([]);
  await context.close();
});

test('a service that does not answer: its message once, the history says why it is incomplete, the note says nothing untrue', async () => {
  const context = await chrome.browser.newContext();
  context.setDefaultTimeout(15_000);
  // Nothing listens on port 9 of this machine.
  await context.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: 'http://127.0.0.1:9' })};`,
  }));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page);
  await page.goto(`${site.url}/app/`);
  await page.locator('.history-not-loaded').waitFor();
  expect(await page.locator('.history-not-loaded').innerText())
    .toBe('Your earlier dictations are not shown: the Voxlet service did not answer. Nothing was deleted.');
  expect(await page.locator('.banner-error [role=alert]').allInnerTexts()).toEqual([
    'The Voxlet service is not running at http://127.0.0.1:9. Dictation needs it: start voxlet-service, then try again.',
  ]);
  await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
  await expect.poll(() => page.locator('.settings [data-privacy-note]').innerText())
    .toBe('The Voxlet service did not say what it does with your data; the privacy notice on its website describes each setup.');
  expect(errors).toEqual([]);
  await context.close();
});
