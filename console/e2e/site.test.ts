// The website pages as the real service serves them at its root: each renders with no failed
// request and none leaving the origin, at a phone's and a desktop's width; every link resolves;
// unknown paths get the not-found page with status 404; the landing page's examples are what the
// service's clean-up really writes; the console's download panel leads to something that exists.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { axeFindings } from './lib/axe';
import { launchChromium, outputDir, type ChromiumHandle } from './lib/browser';
import { settled } from './lib/page-waits';
import { startRealService, type RealService } from './lib/real-service';

const version = readFileSync(resolve(__dirname, '../../VERSION'), 'utf8').trim();
const debName = `voxlet_${version}_amd64.deb`;
const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36';

const pages = [
  { path: '/', shot: 'site-home', status: 200, heading: 'Speak in any app.Get clean text.' },
  { path: '/privacy/', shot: 'site-privacy', status: 200, heading: 'Privacy' },
  { path: '/terms/', shot: 'site-terms', status: 200, heading: 'Terms' },
  { path: '/no/such/page', shot: 'site-not-found', status: 404, heading: 'Nothing here' },
];

let dataDir: string;
let service: RealService;
let chrome: ChromiumHandle;
let context: BrowserContext | undefined;

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  dataDir = mkdtempSync(join(tmpdir(), 'voxlet-site-'));
  // The site offers the package from its download folder; a stand-in file is enough to serve.
  const downloads = join(dataDir, 'download');
  mkdirSync(downloads);
  writeFileSync(join(downloads, debName), 'not really a package');
  service = await startRealService(join(dataDir, 'data'), 'http://127.0.0.1', [`--download-dir=${downloads}`]);
  chrome = await launchChromium();
});
afterAll(async () => {
  await chrome?.close();
  service?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});
afterEach(async () => { await context?.close(); context = undefined; });

interface Visit { page: Page; status: number | undefined; failed: string[]; offOrigin: string[] }

/** Opens a page and records every request that failed or went anywhere but the service. */
async function visit(path: string, o: { width?: number; userAgent?: string } = {}): Promise<Visit> {
  context = await chrome.browser.newContext({ viewport: { width: o.width ?? 1280, height: 800 }, userAgent: o.userAgent });
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  const failed: string[] = [];
  const offOrigin: string[] = [];
  page.on('request', (r) => { if (!r.url().startsWith(service.url + '/') && !r.url().startsWith('data:')) offOrigin.push(r.url()); });
  page.on('requestfailed', (r) => failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  // The page itself may be the not-found page; everything it loads must be found.
  page.on('response', (r) => { if (r.status() >= 400 && r.url() !== service.url + path) failed.push(`${r.url()}: ${r.status()}`); });
  const response = await page.goto(service.url + path, { waitUntil: 'load' });
  await settled(page);
  return { page, status: response?.status(), failed, offOrigin };
}

describe('every site page', () => {
  test.each(pages.flatMap((p) => [375, 1280].map((width) => ({ ...p, width }))))(
    '$path at $width px: status $status, nothing failed or off the origin, fits the width',
    async ({ path, shot, status, heading, width }) => {
      const { page, status: got, failed, offOrigin } = await visit(path, { width });
      expect(got).toBe(status);
      expect(failed).toEqual([]);
      expect(offOrigin).toEqual([]);
      expect((await page.locator('h1').innerText()).replace(/\n/g, '')).toBe(heading);
      // The fonts are the page's own, not the system's fall-backs.
      expect(await page.evaluate(() => document.fonts.check('16px Inter') && document.fonts.check('600 20px Fraunces'))).toBe(true);
      expect(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth)).toBe(true);
      await page.screenshot({ path: join(outputDir, `${shot}-${width}.png`), fullPage: true });
    },
  );

  test.each(pages.flatMap((p) => [375, 390].map((width) => ({ path: p.path, width }))))(
    '$path at $width px: the header is one row and its navigation is the same as on every other page',
    async ({ path, width }) => {
      const { page } = await visit(path, { width });
      // The brand and each link shown sit on one line: their vertical middles agree.
      const middles = await page.locator('.site-header > .site-brand, .site-nav > a').evaluateAll((els) => els
        .filter((e) => getComputedStyle(e).display !== 'none')
        .map((e) => { const r = e.getBoundingClientRect(); return Math.round(r.top + r.height / 2); }));
      expect(middles.length).toBeGreaterThanOrEqual(4);
      expect(Math.max(...middles) - Math.min(...middles)).toBeLessThanOrEqual(2);
      const header = await page.locator('.site-header').boundingBox();
      expect(header!.height).toBeLessThan(80);
      const nav = await page.locator('.site-nav a').evaluateAll((as) => as.map((a) => `${a.textContent} ${a.getAttribute('href')}`));
      expect(nav).toEqual(['What it does /#what', 'Privacy /#privacy', 'Download /#download', 'Sign in /sign-in/']);
    },
  );

  test.each(pages.map((p) => p.path))('%s: every link resolves, on this site or to an anchor that exists', async (path) => {
    const { page } = await visit(path);
    const hrefs = await page.locator('a[href]').evaluateAll((as) => as.map((a) => (a as HTMLAnchorElement).href));
    expect(hrefs.length).toBeGreaterThan(3);
    const broken: string[] = [];
    for (const href of new Set(hrefs)) {
      const url = new URL(href);
      if (url.origin !== service.url) { broken.push(`${href}: leaves the site`); continue; }
      // A link within the page (the skip link, also on the not-found page) needs only its anchor.
      if (url.pathname === new URL(page.url()).pathname && url.hash) {
        if (!(await page.locator(url.hash).count())) broken.push(`${href}: no such anchor`);
        continue;
      }
      const target = await fetch(url.origin + url.pathname);
      if (target.status !== 200) { broken.push(`${href}: ${target.status}`); continue; }
      if (url.hash) {
        const html = await target.text();
        if (!html.includes(`id="${url.hash.slice(1)}"`)) broken.push(`${href}: no such anchor`);
      }
    }
    expect(broken).toEqual([]);
  });

  test.each(pages.map((p) => p.path))('%s: axe-core finds nothing serious or critical', async (path) => {
    const { page } = await visit(path);
    expect(await axeFindings(page)).toEqual([]);
  });
});

describe('the not-found page', () => {
  test.each(['/nothing', '/privacy/more', '/assets/missing.js'])('%s answers 404 with the page', async (path) => {
    const answer = await fetch(service.url + path);
    expect(answer.status).toBe(404);
    expect(answer.headers.get('content-type')).toMatch(/^text\/html/);
    expect(await answer.text()).toContain('Nothing here');
  });

  test('an unknown /api path still answers JSON, not the page', async () => {
    const answer = await fetch(service.url + '/api/nothing');
    expect(answer.status).toBe(404);
    expect(await answer.json()).toHaveProperty('error');
  });
});

test("the landing page's three examples are the clean-up's own answers", async () => {
  const { page } = await visit('/');
  const examples = await page.locator('.site-example').evaluateAll((items) => items.map((item) => ({
    spoken: (item.querySelector('.spoken') as HTMLElement).innerText,
    written: (item.querySelector('.written') as HTMLElement).innerText,
  })));
  expect(examples).toHaveLength(3);
  for (const { spoken, written } of examples) {
    const answer = await fetch(`${service.url}/api/clean`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ transcript: spoken }),
    });
    expect(answer.status).toBe(200);
    expect({ spoken, written: await answer.text() }).toEqual({ spoken, written });
  }
});

describe("the console's download panel in a plain browser", () => {
  test('on Linux it links to the package the site serves', async () => {
    const { page } = await visit('/app/');
    const link = page.getByRole('link', { name: 'Download for Linux (.deb)' });
    expect(await link.getAttribute('href')).toBe(`/download/${debName}`);
    const answer = await fetch(service.url + `/download/${debName}`);
    expect(answer.status).toBe(200);
    expect(answer.headers.get('content-disposition')).toBe(`attachment; filename="${debName}"`);
    expect(await answer.text()).toBe('not really a package');
  });

  test("elsewhere it links to the landing page's download section", async () => {
    const { page } = await visit('/app/', { userAgent: windowsAgent });
    const link = page.getByRole('link', { name: 'Get Voxlet for Linux' });
    expect(await link.getAttribute('href')).toBe('/#download');
    await link.click();
    await page.waitForURL(`${service.url}/#download`);
    expect(await page.locator('#download').isVisible()).toBe(true);
  });

  test.each(['/download/', '/download/%2E%2E%2FVERSION', '/download/.hidden.deb', '/download/voxlet_0.0.0_amd64.deb'])('%s is not served', async (path) => {
    expect((await fetch(service.url + path)).status).toBe(404);
  });
});
