// The /app console in Chromium: the plain-browser setting, and the desktop
// setting with a stand-in for the host's injected bridge.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { settled } from './lib/page-waits';

let server: StaticServer;
let chrome: ChromiumHandle;
let context: BrowserContext;
let errors: string[];

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  server = await serveDist();
  chrome = await launchChromium();
});
afterAll(async () => { await chrome?.close(); await server?.close(); });
beforeEach(async () => {
  context = await chrome.browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(10_000);
  errors = [];
});
afterEach(async () => { await context?.close(); });

async function open(path = '/app/', config?: Record<string, string>): Promise<Page> {
  if (config) {
    await context.route('**/config.js', (route) =>
      route.fulfill({ contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify(config)};` }));
  }
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url + path);
  await page.locator('.sidebar').waitFor();
  return page;
}

const nav = (page: Page, name: string) => page.locator('.sidebar').getByRole('button', { name, exact: true });

describe('in a plain browser', () => {
  test('no title bar, brand links home, download panel, only the tabs a browser can use', async () => {
    const page = await open();
    expect(await page.locator('.titlebar').count()).toBe(0);
    expect(await page.locator('a.brand').getAttribute('href')).toBe('/');
    // Chromium here runs on Linux: the panel offers the Debian package (site.test.ts follows the link).
    const download = page.getByRole('link', { name: 'Download for Linux (.deb)' });
    expect(await download.getAttribute('href')).toMatch(/^\/download\/voxlet_\d+\.\d+\.\d+_amd64\.deb$/);
    expect(await page.getByText('Voxlet lives on').isVisible()).toBe(true);
    expect(await page.locator('.dictation-columns').count()).toBe(0);
    // The release number comes from the repository's VERSION file, not from a copy in the pages.
    const release = readFileSync(join(import.meta.dirname, '../../VERSION'), 'utf8').trim();
    expect(await page.locator('.sidebar .version').textContent()).toBe(`Voxlet ${release}`);

    // Dictation-only tabs stay inside the host; nothing in the sidebar is a promise of later.
    expect(await page.locator('.sidebar .nav .nav-item').allTextContents()).toEqual(['Dictation', 'Dictionary', 'Snippets', 'Insights']);
    expect(await page.locator('.sidebar').getByText(/soon/i).count()).toBe(0);

    await settled(page); // the tab has faded in and the fonts are loaded before the picture
    await page.screenshot({ path: join(outputDir, 'console-download-panel.png') });

    await nav(page, 'Dictionary').click();
    expect(await page.getByText('Learn from my corrections in other apps').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  test('typed vocabulary updates the badges and survives a reload exactly as typed', async () => {
    const page = await open();
    await nav(page, 'Dictionary').click();
    const words = page.getByRole('textbox', { name: 'My words' });
    const wordsBadge = page.locator('#mywords-heading .badge');
    expect(await wordsBadge.count()).toBe(0);
    await words.click();
    await page.keyboard.type('Acme, Foo');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('  Bar  ');
    expect(await wordsBadge.innerText()).toBe('3');

    const replacements = page.getByRole('textbox', { name: 'Replacements' });
    await replacements.fill('a = b = c\n==b\na =\nbtw = by the way');
    expect(await page.locator('#replacements-heading .badge').innerText()).toBe('3');

    await settled(page); // the tab has faded in and the fonts are loaded before the picture
    await page.screenshot({ path: join(outputDir, 'console-dictionary.png') });

    await nav(page, 'Snippets').click();
    await page.getByRole('textbox', { name: 'Snippets' })
      .fill('sig = Best regards,\ncalendar = Book a time with me: https://cal.example.com/ana');
    await settled(page); // the tab has faded in and the fonts are loaded before the picture
    await page.screenshot({ path: join(outputDir, 'console-snippets.png') });

    await page.reload();
    await nav(page, 'Dictionary').click();
    expect(await words.inputValue()).toBe('Acme, Foo\n\n  Bar  ');
    expect(await wordsBadge.innerText()).toBe('3');
    expect(await page.evaluate(() => localStorage.getItem('voxlet.mywords'))).toBe('Acme, Foo\n\n  Bar  ');
    expect(await page.evaluate(() => localStorage.getItem('voxlet.replacements'))).toBe('a = b = c\n==b\na =\nbtw = by the way');
    await nav(page, 'Snippets').click();
    expect(await page.getByRole('textbox', { name: 'Snippets' }).inputValue()).toContain('sig = Best regards,');
    expect(errors).toEqual([]);
  });

  test('without Supabase the page never leaves /app; with it and no session it moves to sign-in', async () => {
    const requests: string[] = [];
    context.on('request', (r) => requests.push(r.url()));
    const page = await open('/app/');
    await page.waitForTimeout(800);
    expect(new URL(page.url()).pathname).toBe('/app/');
    // Nothing but the site and the Voxlet service: what it does with data, and the stored history.
    const service = ['/api/deployment', '/api/rounds'];
    expect(requests.filter((u) => !u.startsWith(server.url) && !service.includes(new URL(u).pathname))).toEqual([]);

    await context.route('**/config.js', (route) => route.fulfill({
      contentType: 'text/javascript',
      body: 'window.__VOXLET_CONFIG__ = {"supabaseUrl":"http://127.0.0.1:9","supabaseAnonKey":"anon-key"};',
    }));
    const signIn = await context.newPage();
    await signIn.goto('about:blank');
    await signIn.goto(server.url + '/app/');
    await signIn.waitForURL('**/sign-in/', { timeout: 10_000 });
    await signIn.getByRole('button', { name: 'Continue with Google' }).waitFor();
    // The move replaced /app in the history, so going back skips it.
    await signIn.goBack();
    expect(signIn.url()).toBe('about:blank');
    expect(errors).toEqual([]);
  });
});

test('a web view preferring pt-BR starts in Português without storing it; auto-detect, once picked, stays', async () => {
  await context.close();
  context = await chrome.browser.newContext({ locale: 'pt-BR' });
  context.setDefaultTimeout(10_000);
  const page = await open();
  await nav(page, 'Settings').click();
  const select = page.getByRole('combobox', { name: 'Dictation language' });
  expect(await select.inputValue()).toBe('pt');
  expect(await page.evaluate(() => localStorage.getItem('voxlet.language'))).toBeNull();
  expect(await select.locator('option').count()).toBe(20);
  await select.selectOption({ label: 'Auto-detect' });
  expect(await page.evaluate(() => localStorage.getItem('voxlet.language'))).toBe('');
  await page.reload();
  await nav(page, 'Settings').click();
  expect(await select.inputValue()).toBe('');
  expect(errors).toEqual([]);
});

// A persisted, unexpired session as the Supabase client stores it: the client
// finds it without asking the network, which cannot be reached here.
const supabase = { supabaseUrl: 'http://127.0.0.1:9', supabaseAnonKey: 'anon-key' };
const storedSession = JSON.stringify({
  access_token: 'header.payload.signature', refresh_token: 'refresh', token_type: 'bearer',
  expires_in: 3600, expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: { id: 'user-1', email: 'ana.souza.with.a.long.address@example.com', aud: 'authenticated' },
});

test('a persisted session in a plain browser shows the account chip, which opens Settings', async () => {
  await context.addCookies([{ name: 'sb-127-auth-token', value: encodeURIComponent(storedSession), url: server.url }]);
  const page = await open('/app/', supabase);
  const account = page.locator('.account');
  await account.waitFor();
  expect(await account.getAttribute('title')).toBe('ana.souza.with.a.long.address@example.com');
  expect(await page.locator('.account-chip').innerText()).toBe('A');
  await account.click();
  expect(await page.getByRole('heading', { name: 'Settings' }).isVisible()).toBe(true);
  await page.waitForTimeout(800);
  expect(new URL(page.url()).pathname).toBe('/app/');
  expect(errors).toEqual([]);
});

describe('inside the desktop host', () => {
  // Stands in for the host's document-start bridge; records what the page asks of it.
  const fakeBridge = () => {
    const calls: unknown[] = [];
    (window as unknown as { __calls: unknown[] }).__calls = calls;
    const windowOps: Record<string, () => Promise<void>> = {};
    for (const op of ['show', 'hide', 'setFocus', 'minimize', 'toggleMaximize', 'close', 'startDragging'])
      windowOps[op] = async () => { calls.push(['window', op]); };
    Object.defineProperty(window, '__voxlet', {
      value: {
        isHost: true,
        invoke: async (command: string, args: unknown) => { calls.push(['invoke', command, args]); return null; },
        listen: () => () => {},
        emit: async (event: string, payload: unknown) => { calls.push(['emit', event, payload]); },
        window: windowOps,
      },
    });
  };

  test('title bar, unlinked brand, dictation columns, and the panel kept across tabs', async () => {
    await context.addInitScript(fakeBridge);
    // A returning user: the setup tour was finished on this device.
    await context.addInitScript(() => localStorage.setItem('voxlet.onboarded', '1'));
    const page = await open();
    expect(await page.locator('.titlebar').isVisible()).toBe(true);
    expect(await page.evaluate(() => document.documentElement.classList.contains('has-titlebar'))).toBe(true);
    expect(await page.locator('a.brand').count()).toBe(0);
    expect(await page.locator('.dictation-columns').isVisible()).toBe(true);
    expect(await page.getByText('Voxlet lives on').count()).toBe(0);
    // The picture before the test scrolls and hovers, so it shows the frame as a user first sees it.
    await settled(page); // the tab has faded in and the fonts are loaded before the picture
    await page.screenshot({ path: join(outputDir, 'console-desktop-frame.png') });

    const panel = page.locator('.tab-dictation');
    await panel.evaluate((el) => { (el as unknown as { marker: string }).marker = 'kept'; });
    await nav(page, 'Snippets').click();
    expect(await panel.isHidden()).toBe(true);
    await nav(page, 'Dictionary').click();
    await nav(page, 'Dictation').click();
    expect(await panel.isVisible()).toBe(true);
    expect(await panel.evaluate((el) => (el as unknown as { marker?: string }).marker)).toBe('kept');

    // A long history keeps its place: scroll down, look at another tab, come back.
    await panel.evaluate((el) => { (el as HTMLElement).style.minHeight = '3000px'; });
    const scroller = page.locator('.content-scroll');
    await scroller.evaluate((el) => { el.scrollTop = 900; el.dispatchEvent(new Event('scroll')); });
    await nav(page, 'Dictionary').click();
    expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
    await nav(page, 'Dictation').click();
    expect(await scroller.evaluate((el) => el.scrollTop)).toBe(900);

    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Maximize' }).click();
    await page.getByRole('button', { name: 'Close' }).click();
    const calls = await page.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls);
    expect(calls).toEqual(expect.arrayContaining([
      ['invoke', 'set_watch', { enabled: false }], ['window', 'minimize'], ['window', 'toggleMaximize'], ['window', 'close'],
    ]));
    expect(errors).toEqual([]);
  });

  test('the faces of the first screen are preloaded with the document, and no others', async () => {
    await context.addInitScript(fakeBridge);
    await context.addInitScript(() => localStorage.setItem('voxlet.onboarded', '1'));
    const page = await open();
    await settled(page);
    const { preloaded, used } = await page.evaluate(() => ({
      // inter-latin-500-normal-<hash>.woff2 -> inter-latin-500-normal
      preloaded: [...document.querySelectorAll<HTMLLinkElement>('link[rel="preload"][as="font"]')]
        .map((link) => new URL(link.href).pathname.replace(/^\/assets\//, '').replace(/-[^-]+\.woff2$/, '')),
      used: [...document.fonts].filter((face) => face.status === 'loaded')
        .map((face) => `${face.family.replace(/["']/g, '').toLowerCase().replace(/ /g, '-')}-latin-${face.weight}-${face.style}`),
    }));
    expect(preloaded.sort()).toEqual(used.sort());
    expect(errors).toEqual([]);
  });

  test('a signed-out page inside the host shows its window and moves to sign-in', async () => {
    await context.addInitScript(fakeBridge);
    const page = await context.newPage();
    await context.route('**/config.js', (route) => route.fulfill({
      contentType: 'text/javascript',
      body: 'window.__VOXLET_CONFIG__ = {"supabaseUrl":"http://127.0.0.1:9","supabaseAnonKey":"anon-key"};',
    }));
    const shown: boolean[] = [];
    page.on('console', () => {});
    await page.exposeFunction('__seen', (op: string) => { if (op === 'show') shown.push(true); });
    await page.addInitScript(() => {
      const original = (window as unknown as { __voxlet: { window: Record<string, () => Promise<void>> } }).__voxlet.window.show;
      (window as unknown as { __voxlet: { window: Record<string, () => Promise<void>> } }).__voxlet.window.show = async () => {
        (window as unknown as { __seen(op: string): void }).__seen('show');
        return original();
      };
    });
    await page.goto(server.url + '/app/');
    await page.waitForURL('**/sign-in/', { timeout: 10_000 });
    expect(shown.length).toBeGreaterThan(0);
    expect(await page.locator('.titlebar').isVisible()).toBe(true);
  });
  test('inside the host the session is kept in local storage instead of cookies', async () => {
    await context.addInitScript(fakeBridge);
    await context.addInitScript((session) => {
      localStorage.setItem('supabase.cookie-jar', JSON.stringify({ 'sb-127-auth-token': session }));
    }, storedSession);
    const page = await open('/app/', supabase);
    await page.locator('.account').waitFor();
    expect(await page.locator('.account-email').innerText()).toBe('ana.souza.with.a.long.address@example.com');
    expect(await context.cookies()).toEqual([]);
    expect(errors).toEqual([]);
  });
});
