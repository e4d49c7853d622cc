// The history rows' tools in Chromium against the real service on 127.0.0.1
// (build/voxlet-service, offline engines): copy, the menu and its closing
// rules, edit mode and the correction upload, undo/redo, retry, delete with its
// confirmation, and extract audio through the host's save_audio and through a
// browser download. Rounds are stored at the service the way dictation stores
// them (clean-up, then the round's audio) and shown in the history list.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join, resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { buildDictationHarness, tempDir } from './lib/dictation-harness';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { settled } from './lib/page-waits';

const serviceBin = process.env.VOXLET_SERVICE_BIN ?? resolve(__dirname, '../../build/voxlet-service');
const work = tempDir('voxlet-history-');
let service: ChildProcess;
let serviceUrl = '';
let site: StaticServer;
let chrome: ChromiumHandle;
let failing: Server;
let failingUrl = '';
let wav: Buffer;

interface Round { at: number; raw: string; final: string; roundId?: string }

const freePort = () => new Promise<number>((ok) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address() as { port: number }; s.close(() => ok(port)); });
});
const waitFor = <T>(check: () => T | Promise<T>, timeout = 20_000) => vi.waitFor(check, { timeout, interval: 50 });

/** Stores a round at the service as a dictation does: the clean-up, then its audio when there is some. */
async function storeRound(transcript: string, withAudio: boolean): Promise<Round> {
  const clean = await fetch(`${serviceUrl}/api/clean`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ transcript, vocabulary: [], replacements: [], speechMs: 900 }),
  });
  const final = (await clean.text()).split('\u001e')[0]!.trim();
  // A service that names its rounds gives the id the console keeps with the row.
  const roundId = clean.headers.get('x-voxlet-round') ?? undefined;
  const at = Date.now();
  if (withAudio) {
    const form = new FormData();
    form.append('audio', new Blob([new Uint8Array(wav)], { type: 'audio/wav' }), 'round.wav');
    for (const [k, v] of [['raw', transcript], ['final', final], ['language', ''], ['totalMs', '900'], ['sttPath', 'stream']]) form.append(k, v);
    if (roundId) form.append('roundId', roundId);
    const r = await fetch(`${serviceUrl}/api/round-audio`, { method: 'POST', body: form });
    expect(r.status).toBe(200);
  }
  return { at, raw: transcript, final, ...(roundId && { roundId }) };
}

async function extractStatus(at: number, final: string): Promise<number> {
  const r = await fetch(`${serviceUrl}/api/extract-audio`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ at, final }) });
  await r.arrayBuffer();
  return r.status;
}

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  const raw = join(work.dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', raw, 'synth', '1.2', 'sine', '330', 'vol', '0.3']);
  wav = readFileSync(raw);

  const port = await freePort();
  serviceUrl = `http://127.0.0.1:${port}`;
  const dist = join(work.dir, 'site');
  await buildDictationHarness(dist, serviceUrl);
  site = await serveDist(dist);
  service = spawn(serviceBin, [
    `--listen=127.0.0.1:${port}`, `--data-dir=${join(work.dir, 'service')}`, '--stt-engine=sphinx', '--clean-engine=rules',
    '--sphinx-workers=1', `--allowed-origins=${site.url}`,
  ], { stdio: 'ignore' });
  await waitFor(async () => expect((await fetch(`${serviceUrl}/healthz`)).ok).toBe(true), 30_000);

  failing = createServer((req, res) => {
    req.resume();
    res.writeHead(req.method === 'OPTIONS' ? 204 : 500, {
      'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type, authorization', 'content-type': 'application/json',
    }).end('{"error":"down"}');
  });
  await new Promise<void>((ok) => failing.listen(0, '127.0.0.1', ok));
  failingUrl = `http://127.0.0.1:${(failing.address() as { port: number }).port}`;

  chrome = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
}, 180_000);

afterAll(async () => {
  await chrome?.close();
  await site?.close();
  service?.kill();
  await new Promise((ok) => { failing?.closeAllConnections(); failing?.close(ok); });
  work.remove();
});

interface Opened { page: Page; context: BrowserContext; errors: string[] }

/** The harness page, signed in (a cached token and Supabase configured), with the rows given newest first. */
async function open(rows: Round[], options: { host?: boolean; service?: string; height?: number; timezoneId?: string } = {}): Promise<Opened> {
  const context = await chrome.browser.newContext({
    viewport: { width: 900, height: options.height ?? 760 }, acceptDownloads: true,
    ...(options.timezoneId && { timezoneId: options.timezoneId }),
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
  context.setDefaultTimeout(15_000);
  const config = { serviceBaseUrl: options.service ?? serviceUrl, supabaseUrl: 'http://127.0.0.1:9', supabaseAnonKey: 'anon' };
  await context.route('**/config.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify(config)};` }));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (options.host !== false) await installFakeBridge(page);
  await page.goto(`${site.url}/e2e/pages/dictation/`);
  await page.locator('.history').waitFor();
  await page.evaluate((entries) => {
    const w = window as any;
    w.accessToken.value = 'test-token';
    w.myWords.value = 'Friday\nBob';
    w.dictation.history.replace(entries.map((e: Round) => ({ ...e, text: e.final })));
    // The program last wrote the newest round, as after a dictation.
    w.dictation.controller.setWritten(entries[0]?.final ?? '');
  }, rows);
  return { page, context, errors };
}

const row = (page: Page, text: string | RegExp) => page.locator('.history-row', { has: page.locator('.history-text', { hasText: text }) });
const written = (page: Page) => page.evaluate(() => (window as any).dictation.controller.writtenText.value as string);
const shownTexts = (page: Page) => page.locator('.history-row .history-text').allInnerTexts();
async function menu(page: Page, text: string | RegExp): Promise<void> {
  const r = row(page, text);
  await r.hover();
  await r.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menu').waitFor();
}
const item = (page: Page, name: string) => page.getByRole('menuitem', { name, exact: true });
const saves = (page: Page) => page.evaluate(() => window.__fakeBridge!.invokes.filter((i) => i.command === 'save_audio').map((i) => i.args));

describe('history row tools against the real service', () => {
  test('inside the host: every row action end to end', async () => {
    const cloudOnly = await storeRound('cloud only note', false);
    const older = await storeRound('call bob now', true);
    const newest = await storeRound('ship it friday', true);
    expect([older.final, newest.final]).toEqual(['Call bob now.', 'Ship it friday.']);
    const { page, context, errors } = await open([newest, older, { ...cloudOnly, raw: '' }]);
    // The host answers save_audio with the saved file's path.
    await page.evaluate(() => {
      const host = (window as any).__voxlet;
      const recorded = host.invoke;
      host.invoke = async (command: string, args: any) => {
        await recorded(command, args);
        return command === 'save_audio' ? `/home/me/Music/${args.filename}` : null;
      };
    });

    // The menu of a row loaded without its transcript: two items disabled with the content-storage tooltip.
    await menu(page, 'Cloud only note.');
    const tip = 'Needs the raw transcript — stored only when content storage is on';
    for (const name of ['Undo AI edit', 'Retry transcript']) {
      expect(await item(page, name).isDisabled()).toBe(true);
      expect(await item(page, name).getAttribute('title')).toBe(tip);
    }
    for (const name of ['Delete transcript', 'Extract audio']) expect(await item(page, name).isEnabled()).toBe(true);
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'history-menu.png') });
    // Clicks inside the menu keep it; a click elsewhere closes it; its button toggles it.
    await page.getByRole('menu').click({ position: { x: 4, y: 4 } });
    expect(await page.getByRole('menu').count()).toBe(1);
    await page.mouse.click(5, 5);
    expect(await page.getByRole('menu').count()).toBe(0);
    await menu(page, 'Cloud only note.');
    await row(page, 'Cloud only note.').getByRole('button', { name: 'More actions' }).click();
    expect(await page.getByRole('menu').count()).toBe(0);

    // Extract on a round without audio: the 404 message.
    await menu(page, 'Cloud only note.');
    await item(page, 'Extract audio').click();
    expect(await page.getByRole('menu').count()).toBe(0);
    await page.getByText('No audio stored for this round — a recording is kept only while "Store my dictation content" or "Contribute my recordings" is on.').waitFor();

    // Copy: the clipboard holds the text and the button shows ✓ for a while.
    await row(page, 'Ship it friday.').hover();
    await row(page, 'Ship it friday.').getByRole('button', { name: 'Copy' }).click();
    await waitFor(async () => expect(await row(page, 'Ship it friday.').locator('.history-button.copied').innerText()).toBe('✓'));
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Ship it friday.');
    await waitFor(async () => expect(await page.locator('.history-button.copied').count()).toBe(0));

    // Edit mode on the older row; leaving the field uploads the correction.
    await row(page, 'Call bob now.').locator('.history-text').click();
    const box = page.locator('textarea.history-edit');
    expect(await box.evaluate((el) => el === document.activeElement && (el as HTMLTextAreaElement).spellcheck === false)).toBe(true);
    await page.keyboard.type(' Thanks Kowalski', { delay: 10 });
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'history-edit.png') });
    const corrected = page.waitForResponse((r) => r.url().endsWith('/api/correct-round'));
    await page.mouse.click(5, 5);
    const correction = await corrected;
    expect(correction.status()).toBe(200);
    expect(JSON.parse(correction.request().postData()!)).toEqual({
      ...(older.roundId && { roundId: older.roundId }), at: older.at, final: 'Call bob now.', corrected: 'Call bob now. Thanks Kowalski',
    });
    expect(await written(page)).toBe('Ship it friday.');

    // Retry of the older row: new text, the written text stays, and the round keeps its recording.
    // A row with the round's id is cleaned again as that round; one without it replaces the old round.
    const deleted = older.roundId ? null : page.waitForResponse((r) => r.url().endsWith('/api/delete-round'));
    await menu(page, 'Thanks Kowalski');
    await item(page, 'Retry transcript').click();
    await row(page, 'Call Bob now.').waitFor();
    if (deleted) expect((await deleted).status()).toBe(200);
    expect(await written(page)).toBe('Ship it friday.');
    await menu(page, 'Call Bob now.');
    await item(page, 'Extract audio').click();
    await waitFor(async () => expect(await saves(page)).toHaveLength(1));
    const [saved] = await saves(page);
    expect(saved.filename).toBe(`voxlet-${new Date(older.at).toISOString().replace(/[:T]/g, '-').slice(0, 19)}.wav`);
    expect(Buffer.from(saved.b64 as string, 'base64').equals(wav)).toBe(true);
    await page.getByText(`Audio saved: /home/me/Music/${saved.filename}`).waitFor();
    // The correction did not cost the round its recording either.
    expect(await extractStatus(older.at, 'Call Bob now.')).toBe(200);

    // Retry of the newest row replaces the written text.
    await menu(page, 'Ship it friday.');
    await item(page, 'Retry transcript').click();
    await row(page, 'Ship it Friday.').waitFor();
    expect(await written(page)).toBe('Ship it Friday.');
    expect(await extractStatus(newest.at, 'Ship it Friday.')).toBe(200);

    // Undo AI edit shows the transcript (and writes it); Redo brings the clean-up back.
    await menu(page, 'Ship it Friday.');
    await item(page, 'Undo AI edit').click();
    await row(page, 'ship it friday').waitFor();
    expect(await written(page)).toBe('ship it friday');
    await menu(page, 'ship it friday');
    await item(page, 'Redo AI edit').click();
    await row(page, 'Ship it Friday.').waitFor();
    expect(await written(page)).toBe('Ship it Friday.');

    // Delete: backdrop, ×, Cancel dismiss; a click in the card does not; "Yes" deletes here and at the service.
    const dialog = page.getByRole('dialog');
    for (const dismiss of [
      () => page.mouse.click(10, 740),
      () => dialog.getByRole('button', { name: 'Close' }).click(),
      () => dialog.getByRole('button', { name: 'Cancel' }).click(),
    ]) {
      await menu(page, 'Ship it Friday.');
      await item(page, 'Delete transcript').click();
      await dialog.waitFor();
      await dialog.getByText('Once deleted it cannot be recovered').click();
      expect(await dialog.count()).toBe(1);
      await dismiss();
      expect(await dialog.count()).toBe(0);
    }
    expect(await shownTexts(page)).toEqual(['Ship it Friday.', 'Call Bob now.', 'Cloud only note.']);
    await menu(page, 'Ship it Friday.');
    await item(page, 'Delete transcript').click();
    expect(await dialog.getByRole('heading').innerText()).toBe('Are you sure you want to delete this transcript?');
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'history-delete.png') });
    const gone = page.waitForResponse((r) => r.url().endsWith('/api/delete-round'));
    await dialog.getByRole('button', { name: 'Yes, delete it' }).click();
    expect((await gone).status()).toBe(200);
    // The row leaves once the service has answered that the round is gone.
    await waitFor(async () => expect(await shownTexts(page)).toEqual(['Call Bob now.', 'Cloud only note.']));
    expect(await written(page)).toBe('Call Bob now.');
    expect(await extractStatus(newest.at, 'Ship it Friday.')).toBe(404);

    for (const text of ['Call Bob now.', 'Cloud only note.']) {
      await menu(page, text);
      await item(page, 'Delete transcript').click();
      await dialog.getByRole('button', { name: 'Yes, delete it' }).click();
      await row(page, text).waitFor({ state: 'detached' });
    }
    await page.getByText('Hold, speak, release — every dictation lands here, cleaned.').waitFor();
    expect(await written(page)).toBe('');
    expect(errors).toEqual([]);
    await context.close();
  });

  test('in a browser: extract audio downloads a WAV under the UTC file name', async () => {
    const round = await storeRound('browser round here', true);
    const { page, context, errors } = await open([round], { host: false });
    await menu(page, 'Browser round here.');
    const download = page.waitForEvent('download');
    await item(page, 'Extract audio').click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(`voxlet-${new Date(round.at).toISOString().replace(/[:T]/g, '-').slice(0, 19)}.wav`);
    const path = join(work.dir, 'downloaded.wav');
    await file.saveAs(path);
    // It decodes: sox reads it back as 16 kHz mono of the stored length.
    const info = (flag: string) => execFileSync('soxi', [flag, path]).toString().trim();
    expect([info('-r'), info('-c'), info('-s')]).toEqual(['16000', '1', String((wav.length - 44) / 2)]);
    expect(readFileSync(path).equals(wav)).toBe(true);
    expect(errors).toEqual([]);
    await context.close();
  });

  test('chips from a watched field: "+ " saves the word with the notice, "×" dismisses', async () => {
    const { page, context, errors } = await open([]);
    await page.evaluate(() => {
      const w = window as any;
      w.watch.value = true;
      w.dictation.controller.context.value = 'Text Editor';
      w.dictation.controller.lastInsertion.value = { text: 'Meet Joana at the cafe tomorrow', at: Date.now(), ctx: 'Text Editor' };
    });
    await deliver(page, 'box-text', 'Meet Johanna and Pia at the Ritz cafe tomorrow');
    await page.getByText('From your corrections:').waitFor();
    expect(await page.locator('.chip-add').allInnerTexts()).toEqual(['+ Johanna', '+ Pia', '+ Ritz']);
    await settled(page);
    await page.locator('.suggestions').screenshot({ path: join(outputDir, 'history-chips.png') });
    await page.getByRole('button', { name: '+ Johanna' }).click();
    await page.getByText('Saved to My Words: Johanna').waitFor();
    await page.getByRole('button', { name: 'Dismiss Pia' }).click();
    expect(await page.locator('.chip-add').allInnerTexts()).toEqual(['+ Ritz']);
    expect(await page.evaluate(() => (window as any).myWords.value)).toBe('Friday\nBob\nJohanna');
    // A dismissed or accepted word is not offered again.
    await deliver(page, 'box-text', 'Meet Johanna and Pia at the Ritz cafe tomorrow');
    expect(await page.locator('.chip-add').allInnerTexts()).toEqual(['+ Ritz']);
    expect(errors).toEqual([]);
    await context.close();
  });

  test('a service failing every request, a huge history and odd text: messages, no exceptions', async () => {
    const odd = ['', '\u0000', 'e\u0301\u0301\u0301', '\uD800 lone', '\u202Eevil', '🙂'.repeat(2000), 'x'.repeat(20_000)];
    const rows = Array.from({ length: 100 }, (_, i) => ({ at: 1_700_000_000_000 + (100 - i) * 1000, raw: i % 2 ? `raw ${i}` : '', final: `${odd[i % odd.length]} row ${i}` }));
    const { page, context, errors } = await open(rows, { service: failingUrl });
    await menu(page, /row 1$/);
    await item(page, 'Retry transcript').click();
    await page.getByText('Retry failed — kept the previous version.').waitFor();
    await menu(page, /row 3$/);
    await item(page, 'Extract audio').click();
    await page.getByText("Couldn't extract the audio — try again.").waitFor();
    await row(page, /row 5$/).locator('.history-text').click();
    await page.keyboard.type(' fixed', { delay: 5 });
    await page.mouse.click(5, 5);
    await menu(page, /row 1$/);
    await item(page, 'Delete transcript').click();
    await page.getByRole('button', { name: 'Yes, delete it' }).click();
    // A deletion the service did not confirm leaves the row where it was, and says so.
    await page.getByText("Couldn't delete the transcript — the service did not confirm it. Try again.").waitFor();
    expect(await page.locator('.history-row').count()).toBe(100);
    expect(await page.locator('.history-text', { hasText: 'row 5 fixed' }).count()).toBe(1);
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('the history list in use', () => {
  const utc = (at: number) => {
    const d = new Date(at);
    return `${String(d.getUTCHours()).padStart(2, '0')}:${String(d.getUTCMinutes()).padStart(2, '0')}`;
  };
  const today = new Date();
  const dayStart = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate());
  // Today's round a moment ago, one from yesterday at noon and one from an earlier year.
  const datedRows = (): Round[] => [
    { at: Date.now() - 1000, raw: 'ship it friday', final: 'Ship it Friday.' },
    { at: dayStart - 12 * 3600_000, raw: 'call bob', final: 'Call Bob.\nThen lunch.' },
    { at: Date.UTC(2025, 2, 9, 8, 30), raw: '', final: 'Old note.' },
  ];

  test('dates: today by its time, older rounds with their day; export as Markdown in the host and JSON in a browser', async () => {
    const rows = datedRows();
    const { page, context, errors } = await open(rows, { timezoneId: 'UTC' });
    expect(await page.locator('.history-row .history-time').allInnerTexts())
      .toEqual([utc(rows[0].at), 'Yesterday 12:00', '9 Mar 2025 08:30']);
    // The host answers save_history with the path it wrote.
    await page.evaluate(() => {
      const host = (window as any).__voxlet;
      const recorded = host.invoke;
      host.invoke = async (command: string, args: any) => {
        await recorded(command, args);
        return command === 'save_history' ? `/home/me/Downloads/${args.filename}` : null;
      };
    });
    await page.getByRole('button', { name: 'Export the history as Markdown' }).click();
    const day = new Date().toISOString().slice(0, 10);
    const saved = await waitFor(async () => {
      const calls = await page.evaluate(() => window.__fakeBridge!.invokes.filter((i) => i.command === 'save_history').map((i) => i.args));
      expect(calls).toHaveLength(1);
      return calls[0];
    });
    expect([saved.filename, saved.format]).toEqual([`voxlet-history-${day}.md`, 'markdown']);
    const yesterday = new Date(rows[1].at).toISOString().slice(0, 10);
    expect(saved.text).toContain([
      `## ${day}`, '', `- **${utc(rows[0].at)}** Ship it Friday.`, '',
      `## ${yesterday}`, '', '- **12:00** Call Bob.', '  Then lunch.', '',
      '## 2025-03-09', '', '- **08:30** Old note.',
    ].join('\n'));
    await page.getByText(`History saved: /home/me/Downloads/voxlet-history-${day}.md`).waitFor();
    expect(errors).toEqual([]);
    await context.close();

    const browser = await open(rows, { host: false, timezoneId: 'UTC' });
    const download = browser.page.waitForEvent('download');
    await browser.page.getByRole('button', { name: 'Export the history as JSON' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(`voxlet-history-${day}.json`);
    const path = join(work.dir, 'history.json');
    await file.saveAs(path);
    const exported = JSON.parse(readFileSync(path, 'utf8'));
    expect(exported.rounds.map((r: { at: string; text: string }) => [r.at, r.text]))
      .toEqual(rows.map((r) => [new Date(r.at).toISOString(), r.final]));
    expect(browser.errors).toEqual([]);
    await browser.context.close();
  });

  test('the edit box: Enter saves, Shift+Enter adds a line, Esc and Cancel put the text back, Save saves; its help sits under it', async () => {
    const round = await storeRound('call bob now', false);
    const { page, context, errors } = await open([round]);
    const corrections: string[] = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/correct-round')) corrections.push(JSON.parse(r.postData()!).corrected); });
    const text = page.locator('.history-row .history-text');
    const box = page.locator('textarea.history-edit');
    // No tooltip over the text it describes.
    expect(await text.getAttribute('title')).toBeNull();

    await text.click();
    const [boxRect, keysRect] = await Promise.all([box.boundingBox(), page.locator('.history-edit-keys').boundingBox()]);
    expect(keysRect!.y).toBeGreaterThanOrEqual(boxRect!.y + boxRect!.height);
    expect(await page.locator('.history-edit-keys').innerText()).toBe('Enter saves · Shift+Enter new line · Esc cancels');
    for (const name of ['Save', 'Cancel']) expect(await page.getByRole('button', { name, exact: true }).isVisible()).toBe(true);
    await page.keyboard.type(' please');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('Thanks');
    await page.keyboard.press('Enter');
    await box.waitFor({ state: 'detached' });
    expect(await text.innerText()).toBe('Call bob now. please\nThanks');
    await waitFor(() => expect(corrections).toEqual(['Call bob now. please\nThanks']));

    for (const cancel of [() => page.keyboard.press('Escape'), () => page.getByRole('button', { name: 'Cancel', exact: true }).click()]) {
      await text.click();
      await page.keyboard.type(' oops');
      await cancel();
      await box.waitFor({ state: 'detached' });
      expect(await text.innerText()).toBe('Call bob now. please\nThanks');
    }
    await text.click();
    await page.keyboard.type('!');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await box.waitFor({ state: 'detached' });
    expect(await text.innerText()).toBe('Call bob now. please\nThanks!');
    await waitFor(() => expect(corrections).toEqual(['Call bob now. please\nThanks', 'Call bob now. please\nThanks!']));
    expect(await written(page)).toBe('Call bob now. please\nThanks!');
    expect(errors).toEqual([]);
    await context.close();
  });

  test('learning from an edit asks the English word list at the service: the name is learnt, the ordinary words are not', async () => {
    const round = await storeRound('meet the team', false);
    const { page, context, errors } = await open([round]);
    const asked = page.waitForResponse((r) => r.url().endsWith('/api/known-words'));
    await page.locator('.history-row .history-text').click();
    await page.keyboard.type(' Dashwood said he was ill disposed');
    await page.keyboard.press('Enter');
    const answer = await asked;
    expect(answer.status()).toBe(200);
    expect(await answer.json()).toEqual({ known: ['said', 'was', 'ill', 'disposed'] });
    await waitFor(async () => expect(await page.evaluate(() => (window as any).myWords.value)).toBe('Friday\nBob\nDashwood'));
    await page.getByText('Learned: Dashwood').waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  test('a row menu near the bottom edge opens upwards and stays inside the window', async () => {
    const rows = Array.from({ length: 14 }, (_, i) => ({ at: 1_800_000_000_000 - i * 60_000, raw: `note ${i}`, final: `Note ${i}.` }));
    const { page, context, errors } = await open(rows, { height: 420 });
    const inside = async () => {
      const box = (await page.getByRole('menu').boundingBox())!;
      return box.y >= 0 && box.y + box.height <= 420;
    };
    // A row at the top of the window: its menu opens downwards as usual.
    await row(page, 'Note 1.').evaluate((el) => el.scrollIntoView({ block: 'start' }));
    await menu(page, 'Note 1.');
    expect(await page.getByRole('menu').evaluate((el) => el.classList.contains('up'))).toBe(false);
    expect(await inside()).toBe(true);
    await page.mouse.click(5, 5);
    await row(page, 'Note 13.').evaluate((el) => el.scrollIntoView({ block: 'end' }));
    await menu(page, 'Note 13.');
    expect(await page.getByRole('menu').evaluate((el) => el.classList.contains('up'))).toBe(true);
    expect(await inside()).toBe(true);
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'history-menu-bottom.png') });
    expect(errors).toEqual([]);
    await context.close();
  });
});
