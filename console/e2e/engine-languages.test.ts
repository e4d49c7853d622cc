// What the console offers and says against the real service in each speech
// configuration (the offline recogniser; an upstream configured with a list of
// languages and no detection; an upstream that takes any language and detects
// it): the language list in Settings and the tour, the line under it naming the
// engine, that every name in the list is drawn with real glyphs, and the Account
// card of a console without an account service.
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { axeFindings } from './lib/axe';
import { distDir, launchChromium, outputDir, type ChromiumHandle } from './lib/browser';
import { tempDir } from './lib/dictation-harness';
import { installFakeBridge } from './lib/fake-bridge';
import { settled } from './lib/page-waits';
import { startRealService } from './lib/real-service';

const work = tempDir('voxlet-languages-');
let chrome: ChromiumHandle;

beforeAll(async () => { chrome = await launchChromium(); }, 60_000);
afterAll(async () => {
  await chrome?.close();
  work.remove();
});

const EVERY = ['Auto-detect', 'English', 'Português', 'Español', 'Français', 'Deutsch', 'Italiano', 'Nederlands', 'Polski', 'Svenska',
  'Türkçe', 'Русский', 'Українська', 'العربية', 'हिन्दी', 'Bahasa Indonesia', 'Tiếng Việt', 'ไทย', '日本語', '中文'];

async function openSettings(url: string, options: { firstRun?: boolean } = {}): Promise<{ page: Page; context: BrowserContext; errors: string[] }> {
  const context = await chrome.browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.setDefaultTimeout(15_000);
  await context.route('**/config.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: url })};`,
  }));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installFakeBridge(page, options);
  await page.goto(`${url}/app/`);
  return { page, context, errors };
}

const settingsSelect = (page: Page) => page.locator('.settings').getByRole('combobox', { name: 'Dictation language' });
const optionLabels = (select: ReturnType<typeof settingsSelect>) => select.locator('option').allInnerTexts();

/** The characters of `texts` that the page draws as the missing-glyph box: each is drawn alone on
 *  a canvas and compared with a code point no font has. */
function missingGlyphs(page: Page, texts: string[]): Promise<string[]> {
  return page.evaluate((labels) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48; canvas.height = 48;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    ctx.font = `32px ${getComputedStyle(document.querySelector('select')!).fontFamily}`;
    const draw = (ch: string) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.fillText(ch, 4, 36);
      return Array.from(ctx.getImageData(0, 0, 48, 48).data).join(',');
    };
    const box = draw('\u{10FFFD}');
    const chars = [...new Set(labels.join('').replace(/\s/g, ''))];
    return chars.filter((ch) => draw(ch) === box);
  }, texts);
}

describe('the languages offered follow the service\'s speech engine', () => {
  test.each([
    {
      name: 'the offline recogniser', args: [] as string[], options: ['English'],
      line: 'Heard by the offline recogniser on this computer — English only.',
    },
    {
      name: 'an upstream with a list and no detection',
      args: ['--stt-engine=openai', '--stt-url=http://127.0.0.1:9/v1', '--stt-languages=de,en,pt-BR', '--stt-autodetect=0'],
      options: ['English', 'Português', 'Deutsch'],
      line: 'Heard by the speech engine at 127.0.0.1:9 — the languages listed.',
    },
    {
      name: 'an upstream that takes any language and detects it',
      args: ['--stt-engine=openai', '--stt-url=http://127.0.0.1:9/v1'],
      options: EVERY,
      line: 'Heard by the speech engine at 127.0.0.1:9 — any of these languages, and it can detect the language by itself.',
    },
  ])('$name', async ({ name, args, options, line }) => {
    const service = await startRealService(join(work.dir, name.replace(/\W+/g, '-')), 'http://127.0.0.1', [...args, `--console-dir=${distDir}`]);
    let context: BrowserContext | null = null;
    try {
      const opened = await openSettings(service.url);
      context = opened.context;
      const { page } = opened;
      await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
      await expect.poll(() => page.locator('.settings .language-listener').innerText()).toBe(line);
      expect(await optionLabels(settingsSelect(page))).toEqual(options);
      expect(await missingGlyphs(page, options)).toEqual([]);
      await settled(page);
      await page.locator('.settings').screenshot({ path: join(outputDir, `settings-languages-${name.replace(/\W+/g, '-')}.png`) });
      // The dictation panel's list offers the same, with the line as its tooltip.
      await page.locator('.sidebar').getByRole('button', { name: 'Dictation', exact: true }).click();
      const compact = page.locator('.dictation-toolbar select');
      expect(await compact.locator('option').allInnerTexts()).toEqual(options);
      expect(await compact.getAttribute('title')).toBe(line);
      expect(opened.errors).toEqual([]);
    } finally {
      await context?.close();
      service.stop();
    }
  });

  test('a choice the offline engine does not hear stays stored, and the list says English is heard', async () => {
    const service = await startRealService(join(work.dir, 'stored'), 'http://127.0.0.1', [`--console-dir=${distDir}`]);
    let context: BrowserContext | null = null;
    try {
      const opened = await openSettings(service.url);
      context = opened.context;
      const { page } = opened;
      await page.evaluate(() => localStorage.setItem('voxlet.language', 'de'));
      await page.reload();
      await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
      await page.locator('.settings .language-listener').waitFor();
      const select = settingsSelect(page);
      await expect.poll(() => select.inputValue()).toBe('en');
      expect(await optionLabels(select)).toEqual(['English', 'Deutsch (not heard by this engine)']);
      expect(await select.locator('option[value="de"]').isDisabled()).toBe(true);
      expect(await page.evaluate(() => localStorage.getItem('voxlet.language'))).toBe('de');
    } finally {
      await context?.close();
      service.stop();
    }
  });

  test('the check itself finds a script no installed font draws', async () => {
    const context = await chrome.browser.newContext();
    try {
      const page = await context.newPage();
      await page.setContent('<select><option>x</option></select>');
      expect(await missingGlyphs(page, ['English', '\u{E000}'])).toEqual(['\u{E000}']);
    } finally {
      await context.close();
    }
  });
});

test('without an account service the Account card says so and offers no sign-in or sign-out', async () => {
  const service = await startRealService(join(work.dir, 'account'), 'http://127.0.0.1', [`--console-dir=${distDir}`]);
  let context: BrowserContext | null = null;
  try {
    const opened = await openSettings(service.url);
    context = opened.context;
    const { page } = opened;
    await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
    const card = page.locator('section[aria-labelledby="settings-account"]');
    expect(await card.innerText()).toBe('ACCOUNT\nLocal — no account needed');
    expect(await page.getByRole('button', { name: /sign (in|out)/i }).count()).toBe(0);
    expect(await page.locator('body').innerText()).not.toMatch(/not signed in|sign out/i);
    await settled(page);
    expect(await axeFindings(page, { include: '.settings' })).toEqual([]);
    expect(opened.errors).toEqual([]);
  } finally {
    await context?.close();
    service.stop();
  }
});
