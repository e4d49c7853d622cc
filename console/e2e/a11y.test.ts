// Keyboard, screen-reader and narrow-window checks of the pages in Chromium:
// axe-core on every page and tab with no serious or critical findings, the Tab
// order inside the host, the Settings headings, and the console folded for a phone-sized window.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { axeFindings } from './lib/axe';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { installFakeBridge } from './lib/fake-bridge';
import { settled } from './lib/page-waits';

let server: StaticServer;
let chrome: ChromiumHandle;
let context: BrowserContext;

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  server = await serveDist();
  chrome = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
});
afterAll(async () => { await chrome?.close(); await server?.close(); });
afterEach(async () => { await context?.close(); });

async function open(path: string, o: { host?: boolean; width?: number; height?: number } = {}): Promise<Page> {
  context = await chrome.browser.newContext({ viewport: { width: o.width ?? 1280, height: o.height ?? 800 } });
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  if (o.host) await installFakeBridge(page);
  await page.goto(server.url + path);
  await settled(page);
  return page;
}

const nav = (page: Page, name: string) => page.locator('.sidebar').getByRole('button', { name, exact: true });

describe('axe-core finds nothing serious or critical', () => {
  test.each([false, true])('in every tab of the console (inside a host: %s)', async (host) => {
    const page = await open('/app/', { host });
    const findings: Record<string, string[]> = { Dictation: await axeFindings(page) };
    const tabs = ['Dictionary', 'Snippets', 'Insights', ...(host ? ['Style', 'Scratchpad'] : []), 'Settings'];
    for (const tab of tabs) {
      await nav(page, tab).click();
      await settled(page);
      findings[tab] = await axeFindings(page);
    }
    expect(findings).toEqual(Object.fromEntries(['Dictation', ...tabs].map((tab) => [tab, []])));
  });

  test.each([
    ['/sign-in/', false], ['/sign-in/', true], ['/auth/desktop/', false], ['/overlay/', true],
  ])('on %s (inside a host: %s)', async (path, host) => {
    const page = await open(path, { host });
    expect(await axeFindings(page)).toEqual([]);
  });
});

describe('keyboard inside the host', () => {
  const focused = (page: Page) => page.evaluate(() => {
    const el = document.activeElement as HTMLElement;
    const style = getComputedStyle(el);
    return {
      name: el.getAttribute('aria-label') ?? el.textContent?.trim() ?? '',
      ring: el !== document.body && el.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    };
  });

  test('Tab starts at the title bar, every stop shows its focus, and after the last control it comes back round', async () => {
    const page = await open('/app/', { host: true });
    await page.getByRole('button', { name: 'Hold to dictate' }).waitFor();
    const stops: { name: string; ring: boolean }[] = [];
    for (let i = 0; i < 18; i++) {
      await page.keyboard.press('Tab');
      stops.push(await focused(page));
    }
    expect(stops.slice(0, 3).map((s) => s.name)).toEqual(['Minimize', 'Maximize', 'Close']);
    const record = stops.findIndex((s) => s.name === 'Hold to dictate');
    expect(record).toBeGreaterThan(3);
    // The stop after the record button is the title bar again, not an unseen one.
    expect(stops[record + 1].name).toBe('Minimize');
    expect(stops.filter((s) => !s.ring)).toEqual([]);
    // And back the other way from the first stop.
    await page.getByRole('button', { name: 'Minimize' }).focus();
    await page.keyboard.press('Shift+Tab');
    expect((await focused(page)).name).toBe('Hold to dictate');
  });
});

describe('headings', () => {
  test('Settings headings go down one level at a time', async () => {
    const page = await open('/app/', { host: true });
    await nav(page, 'Settings').click();
    const levels = await page.locator('.content h1, .content h2, .content h3, .content h4')
      .evaluateAll((hs) => hs.filter((h) => h.getClientRects().length > 0).map((h) => Number(h.tagName[1])));
    expect(levels[0]).toBe(1);
    for (let i = 1; i < levels.length; i++) expect(levels[i] - levels[i - 1]).toBeLessThanOrEqual(1);
  });

  test.each([false, true])('on a 390 px wide window it folds into a top bar with a menu button (inside a host: %s)', async (host) => {
    const page = await open('/app/', { host, width: 390, height: 844 });
    const menu = page.getByRole('button', { name: 'Menu' });
    expect(await menu.isVisible()).toBe(true);
    expect(await nav(page, 'Dictionary').isVisible()).toBe(false);
    await menu.click();
    expect(await menu.getAttribute('aria-expanded')).toBe('true');
    await nav(page, 'Dictionary').click();
    expect(await nav(page, 'Dictionary').isVisible()).toBe(false);
    await settled(page);
    const fit = await page.evaluate(() => {
      const h1 = Array.from(document.querySelectorAll<HTMLElement>('.content h1')).find((h) => h.getClientRects().length > 0)!;
      const box = h1.getBoundingClientRect();
      return {
        pageWidth: document.documentElement.scrollWidth,
        heading: h1.textContent,
        headingInside: box.left >= 0 && box.right <= innerWidth,
        headingClipped: h1.scrollWidth > h1.clientWidth,
      };
    });
    expect(fit).toEqual({ pageWidth: 390, heading: 'Dictionary', headingInside: true, headingClipped: false });
    await page.screenshot({ path: join(outputDir, `console-narrow${host ? '-host' : ''}.png`) });
    expect(await axeFindings(page)).toEqual([]);
  });

  test('a wide window keeps the sidebar and shows no menu button', async () => {
    const page = await open('/app/');
    expect(await page.getByRole('button', { name: 'Menu' }).isVisible()).toBe(false);
    expect(await nav(page, 'Dictionary').isVisible()).toBe(true);
  });
});
