// The Insights, Style and Scratchpad tabs of the /app page under a stand-in
// host, against the real service and its offline engines: the charts drawn
// from rounds stored through the service, and their empty state; the kinds of
// application as the service knows them, a change that shapes the next
// dictation and stays after a reload; and a dictation written into the
// scratchpad while it has the focus. axe-core checks each tab as shown.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { axeFindings } from './lib/axe';
import { distDir, launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { tempDir } from './lib/dictation-harness';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { settled, trackAudioClock, waitAudioSeconds } from './lib/page-waits';
import { startRealService, type RealService } from './lib/real-service';

const DAY_MS = 86_400_000;
const work = tempDir('voxlet-tabs-');
let site: StaticServer;
let service: RealService;
let chrome: ChromiumHandle;
let context: BrowserContext;

beforeAll(async () => {
  expect(existsSync(`${distDir}/app/index.html`), 'console/dist must be built (vite build) before this test').toBe(true);
  mkdirSync(outputDir, { recursive: true });
  // The engine's reference recording ("go forward ten meters"), repeated with pauses.
  const speech = join(work.dir, 'goforward.wav');
  execFileSync('sox', ['-t', 'raw', '-r', '16000', '-b', '16', '-e', 'signed', '-c', '1',
    '/usr/share/pocketsphinx/test/data/goforward.raw', '-r', '48000', speech, 'pad', '0', '1.5'], { timeout: 30_000 });
  site = await serveDist(distDir);
  service = await startRealService(join(work.dir, 'data'), site.url);
  chrome = await launchChromium([
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speech}`, '--autoplay-policy=no-user-gesture-required',
  ]);
  context = await chrome.browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
  context.setDefaultTimeout(15_000);
}, 120_000);

afterAll(async () => {
  await context?.close();
  await chrome?.close();
  service?.stop();
  await site?.close();
  work.remove();
});

const pages: Page[] = [];
afterEach(async () => { for (const p of pages.splice(0)) await p.close(); });

async function open(): Promise<Page> {
  const page = await context.newPage();
  pages.push(page);
  await installFakeBridge(page);
  await trackAudioClock(page);
  await page.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: service.url })};`,
  }));
  await page.goto(`${site.url}/app/`);
  await page.getByRole('button', { name: 'Hold to dictate' }).waitFor();
  return page;
}

const nav = (page: Page, name: string) => page.locator('.sidebar').getByRole('button', { name, exact: true });
const flowIdles = (page: Page) => page.evaluate(() => window.__fakeBridge!.emits.filter((e) => e.event === 'flow-idle').length);
const inserts = (page: Page) => page.evaluate(() => window.__fakeBridge!.invokes.filter((c) => c.command === 'insert_text').map((c) => c.args.text));

/** One push-to-talk round over a whole pass of the recording, by the audio clock; answers the round's text. */
async function dictate(page: Page, app: string): Promise<string> {
  const before = await flowIdles(page);
  const rows = await page.locator('.history-row:not(.live)').count();
  await deliver(page, 'ptt-press', app);
  // The Dictation tab is hidden behind the tab in use; its status line still says what the round does.
  await page.waitForFunction(() => document.querySelector('.record-status')?.textContent === 'Listening — release to transcribe', null, { timeout: 10_000 });
  await waitAudioSeconds(page, 6);
  await deliver(page, 'ptt-release');
  await page.waitForFunction((n) => window.__fakeBridge!.emits.filter((e) => e.event === 'flow-idle').length > n, before, { timeout: 60_000 });
  await page.waitForFunction((n) => document.querySelectorAll('.history-row:not(.live)').length > n, rows);
  return (await page.locator('.history-row:not(.live) .history-text').first().textContent()) ?? '';
}

async function post(path: string, body: unknown): Promise<void> {
  const r = await fetch(`${service.url}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  expect(r.status, `${path}: ${await r.clone().text()}`).toBe(200);
  await r.text();
}

describe('Insights', () => {
  test('with no stored rounds it says how to fill it', async () => {
    const page = await open();
    await nav(page, 'Insights').click();
    const empty = page.locator('.empty-state');
    await empty.waitFor();
    expect(await empty.textContent()).toBe(
      'Nothing to draw yetHold Ctrl + Shift + Space in any app and speak. Each dictation Voxlet stores adds to these charts.');
    expect(await page.locator('.chart-svg').count()).toBe(0);
    await settled(page);
    expect(await axeFindings(page)).toEqual([]);
  });

  test('draws the stored rounds of the last 30 days, with the figures as tables', async () => {
    const now = Date.now();
    await post('/api/clean', { transcript: 'go forward ten meters', context: 'Slack', speechMs: 2000 });
    const stored = (at: number, final: string, extra: Record<string, unknown>) =>
      post('/api/store-round', { roundId: randomUUID(), at, raw: final.toLowerCase(), final, ...extra });
    await stored(now - 2 * DAY_MS, 'Hello world again.', { speechMs: 3000, app: 'kitty' });
    await stored(now - 2 * DAY_MS, 'One two three four five six.', { app: 'Slack' });
    await stored(now - 40 * DAY_MS, 'Far too old to count here.', { app: 'Slack', speechMs: 1000 });

    const page = await open();
    await nav(page, 'Insights').click();
    await page.locator('.insights-summary').waitFor();
    expect(await page.locator('.insights-summary').textContent()).toBe('3 dictations, 13 words in the last 30 days');

    const label = (at: number) => page.evaluate((t) => new Date(t).toLocaleDateString(undefined, { day: 'numeric', month: 'short' }), at);
    const [today, twoAgo] = [await label(now), await label(now - 2 * DAY_MS)];
    const table = async (id: string) => {
      const card = page.locator(`#${id}-title`).locator('..');
      await card.locator('summary').click();
      return card.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent)));
    };
    const words = await table('insights-words');
    expect(words).toHaveLength(30);
    expect(words.at(-1)).toEqual([today, '4']);
    expect(words.filter((r) => r[1] !== '0')).toEqual([[twoAgo, '9'], [today, '4']]);
    // Words per minute of the timed rounds only: 4 words in 2 s, 3 words in 3 s.
    expect(await table('insights-speed')).toEqual([[twoAgo, '60'], [today, '120']]);
    // 7 timed words take 10.5 s to type at 40 wpm and took 5 s to say.
    expect(await page.locator('.saved-figure').textContent()).toBe('Under a minute saved');
    expect(await page.locator('#insights-saved-desc').textContent()).toBe('Speaking against typing the same words at 40 words per minute.');
    expect(await table('insights-apps')).toEqual([['Slack', '10', '2'], ['kitty', '3', '1']]);

    // The pictures: one bar per day, drawn where there were words, and a point per timed day.
    const bars = await page.locator('#insights-words-title').locator('..').locator('rect.bar')
      .evaluateAll((els) => els.map((e) => Number(e.getAttribute('height'))));
    expect(bars).toHaveLength(30);
    expect(bars.filter((h) => h > 0)).toHaveLength(2);
    expect(await page.locator('#insights-speed-title').locator('..').locator('circle.dot').count()).toBe(2);
    // Each chart is one image named by its heading and described by its summary line.
    expect(await page.getByRole('img', { name: 'Words per day' }).getAttribute('aria-describedby')).toBe('insights-words-desc');

    await settled(page);
    expect(await axeFindings(page)).toEqual([]);
    await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = false; }));
    await page.locator('.content-scroll').evaluate((el) => { el.scrollTop = 0; });
    // The content scrolls inside the window: a window tall enough shows every chart at once.
    await page.setViewportSize({ width: 1280, height: 1400 });
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'console-insights.png') });
  });
});

describe('Style', () => {
  test('the service’s kinds as a table; an application added to a kind shapes the next dictation and stays', async () => {
    const page = await open();
    await nav(page, 'Style').click();
    const rows = page.locator('.style-table tbody tr');
    await rows.first().waitFor();
    expect(await rows.locator('th .style-kind').allTextContents()).toEqual(['Terminal', 'Code editor', 'Chat', 'Everything else']);
    const terminal = rows.nth(0);
    expect(await terminal.locator('select').inputValue()).toBe('never');
    expect(await terminal.getByRole('checkbox', { name: 'Capitals for Terminal' }).isChecked()).toBe(false);
    expect(await terminal.getByRole('checkbox', { name: 'Symbol words for Terminal' }).isChecked()).toBe(true);
    expect(await terminal.locator('.hint').first().textContent()).toMatch(/^Known: terminal, gnome-terminal, .* and \d+ more$/);
    expect(await rows.nth(2).locator('select').inputValue()).toBe('longer');
    await settled(page);
    expect(await axeFindings(page)).toEqual([]);

    await page.getByRole('textbox', { name: 'Your applications for Terminal' }).fill('foot');
    await page.getByRole('combobox', { name: 'Closing period for Chat' }).selectOption('always');
    expect(await rows.nth(2).locator('.badge').textContent()).toBe('changed');
    await page.screenshot({ path: join(outputDir, 'console-style.png'), fullPage: true });

    // A round in "foot" is now written as for a terminal: no capital, no closing period.
    const sent: unknown[] = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/clean')) sent.push(JSON.parse(r.postData() ?? '{}').style); });
    const text = await dictate(page, 'foot');
    expect(sent).toEqual([{ terminal: { apps: ['foot'] }, chat: { period: 'always' } }]);
    expect(text).toContain('forward');
    expect(text).toBe(text.toLowerCase());
    expect(text.endsWith('.')).toBe(false);

    await page.reload();
    await nav(page, 'Style').click();
    await rows.first().waitFor();
    expect(await page.getByRole('textbox', { name: 'Your applications for Terminal' }).inputValue()).toBe('foot');
    expect(await rows.nth(2).locator('select').inputValue()).toBe('always');
    await rows.nth(2).getByRole('button', { name: 'Back to the built-in rules' }).click();
    expect(await rows.nth(2).locator('select').inputValue()).toBe('longer');
    expect(await page.evaluate(() => localStorage.getItem('voxlet.style'))).toBe('{"terminal":{"apps":["foot"]}}');
  });
});

describe('Scratchpad', () => {
  test('a dictation goes in at the cursor while it has the focus, is kept across a reload, and can be copied and cleared', async () => {
    const page = await open();
    await nav(page, 'Scratchpad').click();
    const pad = page.getByRole('textbox', { name: 'Scratchpad' });
    const copy = page.getByRole('button', { name: 'Copy', exact: true });
    const clear = page.getByRole('button', { name: 'Clear', exact: true });
    expect([await copy.isDisabled(), await clear.isDisabled()]).toEqual([true, true]);
    await settled(page);
    expect(await axeFindings(page)).toEqual([]);

    await pad.fill('Note:');
    await pad.focus();
    const text = await dictate(page, 'Voxlet');
    expect(text).toContain('forward');
    expect(await pad.inputValue()).toBe(`Note: ${text}`);
    expect(await inserts(page)).toEqual([]);
    // The cursor is after the dictated text, so the next one follows it.
    expect(await pad.evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.value.length])).toEqual([6 + text.length, 6 + text.length]);
    await page.screenshot({ path: join(outputDir, 'console-scratchpad.png') });

    // Without the focus, the dictation goes to the focused application as always.
    await page.locator('.tab-head h1').click();
    const elsewhere = await dictate(page, 'Text Editor');
    expect(await inserts(page)).toEqual([elsewhere]);
    expect(await pad.inputValue()).toBe(`Note: ${text}`);

    await page.reload();
    await nav(page, 'Scratchpad').click();
    expect(await pad.inputValue()).toBe(`Note: ${text}`);
    await copy.click();
    await page.getByText('Copied the scratchpad.').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`Note: ${text}`);
    await clear.click();
    expect(await pad.inputValue()).toBe('');
    expect(await page.evaluate(() => localStorage.getItem('voxlet.scratchpad'))).toBe('');
    expect([await copy.isDisabled(), await clear.isDisabled()]).toEqual([true, true]);
  });
});
