// The overlay pill page in Chromium: its first paint, the event table, the bar
// animation, reduced motion, and a screenshot of each state in test-output/.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { deliver, installFakeBridge } from './lib/fake-bridge';

let server: StaticServer;
let chrome: ChromiumHandle;
beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  server = await serveDist();
  chrome = await launchChromium();
});
afterAll(async () => { await chrome?.close(); await server?.close(); });

async function openPill(options: { host?: boolean; javaScript?: boolean; reducedMotion?: boolean } = {}) {
  const context = await chrome.browser.newContext({
    viewport: { width: 220, height: 64 },
    javaScriptEnabled: options.javaScript ?? true,
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (options.host ?? true) await installFakeBridge(page);
  await page.goto(server.url + '/overlay/');
  return { page, errors, close: () => context.close() };
}

/** What the pill shows: which parts are visible and the done text. */
function look(page: Page) {
  return page.evaluate(() => {
    const shown = (sel: string) => getComputedStyle(document.querySelector(sel)!).display !== 'none';
    return {
      bars: shown('.bars'), dots: shown('.dots'), spinner: shown('.spinner'), done: shown('.done'),
      text: document.querySelector('.done')!.textContent,
    };
  });
}
const listening = { bars: true, dots: false, spinner: false, done: false, text: '' };
const processing = { bars: false, dots: true, spinner: true, done: false, text: '' };

function barHeights(page: Page): Promise<string[]> {
  return page.$$eval('.bars > i', (bars) => bars.map((b) => getComputedStyle(b).height));
}

async function waitFrames(page: Page, n: number) {
  await page.evaluate((count) => new Promise<void>((ok) => {
    let left = count;
    const next = () => (--left <= 0 ? ok() : requestAnimationFrame(next));
    requestAnimationFrame(next);
  }), n);
}

test('the page as delivered already shows the listening pill with 12 resting bars on a transparent page', async () => {
  const pill = await openPill({ javaScript: false, host: false });
  const { page } = pill;
  expect(await look(page)).toEqual(listening);
  expect(await barHeights(page)).toEqual(new Array(12).fill('6px'));
  const shape = await page.evaluate(() => {
    const box = document.querySelector('.pill')!.getBoundingClientRect();
    const bars = [...document.querySelectorAll('.bars > i')].map((b) => getComputedStyle(b).backgroundColor);
    return {
      size: [box.width, box.height],
      rootClass: document.documentElement.className,
      backgrounds: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor],
      irisBars: bars.map((c, i) => (c === 'rgb(142, 127, 245)' ? i : -1)).filter((i) => i >= 0),
    };
  });
  expect(shape).toEqual({
    size: [148, 34], rootClass: 'overlay-window',
    backgrounds: ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'], irisBars: [5, 6],
  });
  await page.screenshot({ path: join(outputDir, 'overlay-listening.png'), omitBackground: true });
  await pill.close();
});

test('outside the host the pill stays static and reacts to nothing', async () => {
  const pill = await openPill({ host: false });
  await waitFrames(pill.page, 5);
  expect(await barHeights(pill.page)).toEqual(new Array(12).fill('6px'));
  expect(pill.errors).toEqual([]);
  await pill.close();
});

describe('inside the host', () => {
  test.each([
    ['ptt-release', [['ptt-press', 'Editor'], ['ptt-release', null]], processing],
    ['overlay-processing', [['overlay-processing', null]], processing],
    ['flow-idle with ms', [['ptt-release', null], ['flow-idle', { ms: 812 }]], listening],
    ['bare flow-idle', [['overlay-processing', null], ['flow-idle', null]], listening],
    ['flow-idle with a saved word', [['ptt-release', null], ['flow-idle', { saved: 'Acme' }]],
      { bars: false, dots: false, spinner: false, done: true, text: '✓ Acme' }],
    ['flow-idle with an empty saved word', [['ptt-release', null], ['flow-idle', { saved: '' }]], listening],
    ['the next press after a saved word', [['flow-idle', { saved: 'Acme' }], ['ptt-press', '']], listening],
    ['overlay-listening after a saved word', [['flow-idle', { saved: 'Acme' }], ['overlay-listening', null]], listening],
  ] as const)('%s', async (_name, events, expected) => {
    const pill = await openPill();
    for (const [event, payload] of events) await deliver(pill.page, event, payload);
    expect(await look(pill.page)).toEqual(expected);
    expect(pill.errors).toEqual([]);
    await pill.close();
  });

  test('bars follow the spectrum, ignore a non-array payload and rest at 4 px after a press', async () => {
    const pill = await openPill();
    const { page } = pill;
    await waitFrames(page, 3);
    expect(await barHeights(page)).toEqual(new Array(12).fill('4px'));

    await deliver(page, 'mic-spectrum', new Array(12).fill(1));
    await waitFrames(page, 12);
    const loud = (await barHeights(page)).map(parseFloat);
    expect(Math.min(...loud)).toBeGreaterThan(33.9);

    await deliver(page, 'mic-spectrum', { bands: [0, 0] });
    await deliver(page, 'mic-spectrum', 'quiet');
    await waitFrames(page, 6);
    expect(Math.min(...(await barHeights(page)).map(parseFloat))).toBeGreaterThan(33.9);

    // While processing the targets change but the bars hold still…
    await deliver(page, 'ptt-release');
    await deliver(page, 'mic-spectrum', new Array(12).fill(0.5));
    await page.screenshot({ path: join(outputDir, 'overlay-processing.png'), omitBackground: true });
    // …and on return they climb from 4 px toward the last spectrum.
    await deliver(page, 'flow-idle', { ms: 700 });
    await waitFrames(page, 1);
    const first = (await barHeights(page)).map(parseFloat);
    expect(Math.max(...first)).toBeLessThan(19.1);
    await waitFrames(page, 15);
    expect((await barHeights(page)).map(parseFloat)).toEqual(new Array(12).fill(19));

    await deliver(page, 'ptt-press', 'Editor');
    await waitFrames(page, 40);
    expect(await barHeights(page)).toEqual(new Array(12).fill('4px'));
    expect(pill.errors).toEqual([]);
    await pill.close();
  });

  test('the words heard sit on one line above the meter; without them the pill is as it was', async () => {
    const pill = await openPill({ host: true });
    const { page } = pill;
    const box = (sel: string) => page.locator(sel).evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, width: r.width, height: r.height, shown: getComputedStyle(e).display !== 'none' };
    });
    const plain = await box('.pill');
    expect([plain.width, plain.height]).toEqual([148, 34]);
    await deliver(page, 'mic-words', 'forward ten meters and a good deal further');
    const words = await box('.words');
    const bars = await box('.bars');
    expect(words.shown).toBe(true);
    expect(words.height).toBeLessThanOrEqual(16);
    expect(words.bottom).toBeLessThanOrEqual(bars.top);
    expect((await box('.pill')).width).toBe(148);
    expect(await page.locator('.words').textContent()).toBe('\u2066forward ten meters and a good deal further\u2069');
    await page.screenshot({ path: join(outputDir, 'overlay-words.png'), omitBackground: true });
    // The release shows the dots alone, and the next round starts with the plain meter.
    await deliver(page, 'ptt-release');
    expect((await box('.words')).shown).toBe(false);
    expect(await look(page)).toEqual(processing);
    await deliver(page, 'flow-idle', { ms: 300 });
    const after = await box('.pill');
    expect([after.width, after.height]).toEqual([148, 34]);
    expect(pill.errors).toEqual([]);
    await pill.close();
  });

  test('the saved-word state', async () => {
    const pill = await openPill();
    await deliver(pill.page, 'flow-idle', { saved: 'Voxlet' });
    expect((await look(pill.page)).text).toBe('✓ Voxlet');
    await pill.page.screenshot({ path: join(outputDir, 'overlay-done.png'), omitBackground: true });
    await pill.close();
  });

  test('reduced motion stills the dots and slows the spinner to one turn in 2 s', async () => {
    const pill = await openPill({ reducedMotion: true });
    await deliver(pill.page, 'overlay-processing');
    const motion = await pill.page.evaluate(() => ({
      dots: getComputedStyle(document.querySelector('.dots > i')!).animationName,
      spinner: getComputedStyle(document.querySelector('.spinner')!).animationDuration,
    }));
    expect(motion).toEqual({ dots: 'none', spinner: '2s' });
    await pill.close();
  });
});
