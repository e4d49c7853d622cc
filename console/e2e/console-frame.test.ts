// The console's frame in Chromium, inside a stand-in for the host: one banner at a time, each
// one closable; the sidebar pinned under the title bar while the content scrolls; the Settings
// rows readable on a phone's width.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { deliver, installFakeBridge } from './lib/fake-bridge';
import { settled } from './lib/page-waits';

let server: StaticServer;
let chrome: ChromiumHandle;
let context: BrowserContext | undefined;

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  server = await serveDist();
  chrome = await launchChromium();
});
afterAll(async () => { await chrome?.close(); await server?.close(); });
afterEach(async () => { await context?.close(); context = undefined; });

const status = (fields: Record<string, unknown> = {}) =>
  ({ tray: false, service: 'missing', serviceAddress: 'http://127.0.0.1:9', desktop: '', ...fields });

async function open(viewport: { width: number; height: number }, hostStatus = status()): Promise<{ page: Page; errors: string[] }> {
  context = await chrome.browser.newContext({ viewport });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page);
  await page.addInitScript((report) => { (window as unknown as { __VOXLET_HOST__: unknown }).__VOXLET_HOST__ = report; }, hostStatus);
  await page.goto(`${server.url}/app/`);
  await page.locator('.sidebar').waitFor();
  return { page, errors };
}

const banners = (page: Page) => page.locator('.banner').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.banner));
const closeBanner = (page: Page, kind: string) => page.locator(`.banner.${kind}`).getByRole('button', { name: 'dismiss' }).click();

describe('banners', () => {
  test('two at most, the most pressing first; each closes; the no-tray notice stays closed on this machine', async () => {
    const { page, errors } = await open({ width: 1280, height: 800 });
    expect(await banners(page)).toEqual(['service-missing', 'tray-missing']);
    expect(await page.locator('.banner.service-missing [role=alert]').innerText())
      .toBe('The Voxlet service is not running at http://127.0.0.1:9. Dictation needs it: start voxlet-service, then try again.');
    // A failure on top (handsfree without a microphone) takes the second place; the notice waits.
    await deliver(page, 'handsfree-set', { on: true });
    await expect.poll(() => banners(page)).toEqual(['service-missing', 'error']);
    await closeBanner(page, 'service-missing');
    expect(await banners(page)).toEqual(['error', 'tray-missing']);
    await closeBanner(page, 'error');
    expect(await banners(page)).toEqual(['tray-missing']);
    await closeBanner(page, 'tray-missing');
    expect(await banners(page)).toEqual([]);
    expect(await page.evaluate(() => localStorage.getItem('voxlet.traynotice'))).toBe('1');
    // A service missing at another address is news again.
    await deliver(page, 'host-status', status({ serviceAddress: 'http://127.0.0.1:10' }));
    expect(await banners(page)).toEqual(['service-missing']);

    await page.reload();
    await page.locator('.sidebar').waitFor();
    expect(await banners(page)).toEqual(['service-missing']);
    expect(errors).toEqual([]);
  });
});

test("the tray's Settings… opens the console on Settings", async () => {
  const { page, errors } = await open({ width: 1280, height: 800 }, status({ service: 'running', tray: true }));
  await deliver(page, 'open-tab', { tab: 'settings' });
  await page.locator('.settings').waitFor();
  expect(await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).getAttribute('aria-current')).toBe('page');
  // Anything else is ignored.
  await deliver(page, 'open-tab', { tab: 'nowhere' });
  expect(await page.locator('.settings').count()).toBe(1);
  expect(errors).toEqual([]);
});

test('where the desktop owns the key, Settings and the dictation hint name the desktop\'s keys, or where they are set', async () => {
  const { page, errors } = await open({ width: 1280, height: 800 },
    status({ service: 'running', tray: true, shortcut: 'Ctrl+Shift+Space', desktopShortcut: 'Ctrl+Alt+K, Meta++' }));
  const hint = page.locator('.dictation-hint');
  await expect.poll(() => hint.innerText()).toContain('Ctrl + Alt + K or Meta + +');
  await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
  const row = page.locator('.setting-row').filter({ has: page.locator('strong', { hasText: /^Shortcut$/ }) });
  expect(await row.locator('.hint').innerText())
    .toBe('Hold Ctrl + Alt + K or Meta + + in any app. Your desktop keeps this shortcut: change “Voxlet push-to-talk” in its settings.');
  expect(await row.locator('.kbd').allInnerTexts()).toEqual(['Ctrl', 'Alt', 'K', 'Meta', '+']);
  // The user took the key away in the desktop's settings.
  await deliver(page, 'host-status', status({ service: 'running', tray: true, shortcut: 'Ctrl+Shift+Space', desktopShortcut: '' }));
  await expect.poll(() => row.locator('.hint').innerText())
    .toBe('Hold your desktop’s key for “Voxlet push-to-talk” (set in its settings) in any app.');
  expect(await row.locator('.kbd').count()).toBe(0);
  // A host where the chord is the key says nothing of the desktop.
  await deliver(page, 'host-status', status({ service: 'running', tray: true, shortcut: 'Ctrl+Shift+Space' }));
  await expect.poll(() => row.locator('.hint').innerText()).toBe('Hold Ctrl + Shift + Space in any app.');
  expect(errors).toEqual([]);
});

test('the sidebar stays put under the title bar while the content scrolls', async () => {
  const { page, errors } = await open({ width: 1280, height: 460 }, status({ service: 'running', tray: true }));
  await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('.settings').waitFor();
  const brandTop = async () => (await page.locator('.sidebar .brand').boundingBox())!.y;
  const titlebar = (await page.locator('.titlebar').boundingBox())!;
  const before = await brandTop();
  expect(before).toBeGreaterThanOrEqual(titlebar.y + titlebar.height);
  // Wheel over the content and over the sidebar itself: only the content moves.
  for (const x of [700, 100]) {
    await page.mouse.move(x, 300);
    await page.mouse.wheel(0, 2000);
  }
  await expect.poll(() => page.locator('.content-scroll').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
  expect(await brandTop()).toBe(before);
  await settled(page);
  await page.screenshot({ path: join(outputDir, 'console-scrolled.png') });
  expect(errors).toEqual([]);
});

test('at 390 px the Settings hints keep whole lines: no hint is squeezed to a word or two a line', async () => {
  const { page, errors } = await open({ width: 390, height: 844 }, status({ service: 'running', tray: true }));
  await page.getByRole('button', { name: 'Menu' }).click();
  await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('.settings .hint').first().waitFor();
  await settled(page);
  const hints = await page.locator('.settings .setting-row .hint').evaluateAll((els) => els.map((e) => {
    const lineHeight = parseFloat(getComputedStyle(e).lineHeight);
    return { text: e.textContent ?? '', words: (e.textContent ?? '').trim().split(/\s+/).length, lines: Math.round(e.getBoundingClientRect().height / lineHeight) };
  }));
  expect(hints.length).toBeGreaterThanOrEqual(4);
  for (const hint of hints) {
    if (hint.words < 4) continue;
    expect(hint.words / hint.lines, `${hint.lines} lines for "${hint.text}"`).toBeGreaterThan(3);
  }
  expect(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth)).toBe(true);
  await page.screenshot({ path: join(outputDir, 'settings-390.png'), fullPage: true });
  expect(errors).toEqual([]);
});
