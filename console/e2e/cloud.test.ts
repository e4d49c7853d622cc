// The /app page with a signed-in session against a fake Supabase project over
// real HTTP: the records load at start, the settings row reaches the editors,
// focus and visibility changes refresh the profile, typing pushes once.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { createBrowserClient } from '@supabase/ssr';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { settled } from './lib/page-waits';
import { COOKIE_JAR_KEY } from '../src/engine/session';
import { startFakeSupabase, type FakeSupabase, type FakeUser } from '../test/cloud/fake-supabase';

let server: StaticServer;
let chrome: ChromiumHandle;
let fake: FakeSupabase;
let alice: FakeUser;
let context: BrowserContext;
let errors: string[];

/** The cookies a browser client keeps after signing in, made by the same library the page uses. */
async function sessionCookies(user: FakeUser): Promise<{ name: string; value: string }[]> {
  const jar = new Map<string, string>();
  const client = createBrowserClient(fake.url, fake.anonKey, {
    isSingleton: false,
    auth: { autoRefreshToken: false, detectSessionInUrl: false },
    cookies: {
      getAll: () => [...jar].map(([name, value]) => ({ name, value })),
      setAll: (cookies) => {
        for (const { name, value } of cookies) {
          if (value) jar.set(name, value);
          else jar.delete(name);
        }
      },
    },
  });
  const { error } = await client.auth.setSession({ access_token: user.token, refresh_token: `refresh-${user.id}` });
  if (error) throw error;
  return [...jar].map(([name, value]) => ({ name, value }));
}

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  fake = await startFakeSupabase();
  alice = fake.addUser('a1111111-1111-4111-8111-111111111111');
  server = await serveDist();
  chrome = await launchChromium();
});
afterAll(async () => {
  await chrome?.close();
  await server?.close();
  await fake?.close();
});
beforeEach(async () => {
  fake.reset();
  context = await chrome.browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(10_000);
  errors = [];
  const config = { supabaseUrl: fake.url, supabaseAnonKey: fake.anonKey, serviceBaseUrl: 'http://127.0.0.1:9' };
  await context.route('**/config.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify(config)};` }));
  await context.addCookies((await sessionCookies(alice)).map((c) => ({ ...c, url: server.url })));
  fake.requests.length = 0;
});
afterEach(async () => {
  await context?.close();
  await fake.quiet();
});

/** A stand-in for the desktop host's injected bridge that records the commands it gets. */
function hostBridge() {
  const calls: [string, unknown][] = [];
  (window as unknown as { __voxletCalls: typeof calls }).__voxletCalls = calls;
  const noop = async () => null;
  Object.defineProperty(window, '__voxlet', {
    value: {
      isHost: true,
      invoke: async (command: string, args: unknown) => { calls.push([command, args]); return null; },
      listen: () => () => {},
      emit: noop,
      window: { show: noop, hide: noop, setFocus: noop, minimize: noop, toggleMaximize: noop, close: noop, startDragging: noop },
    },
  });
}

async function open(): Promise<Page> {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}/app/`);
  await page.locator('.sidebar').waitFor();
  return page;
}

const nav = (page: Page, name: string) => page.locator('.sidebar').getByRole('button', { name, exact: true });
const count = (call: string) => fake.restCalls().filter((c) => c === call).length;
const waitFor = (check: () => void) => vi.waitFor(check, { timeout: 10_000, interval: 25 });

describe('a signed-in console page', () => {
  test('loads the records at start as the signed-in user and applies the cloud settings', async () => {
    fake.tables.profiles.push({ id: alice.id, consent_training: true, consent_storage: false, consent_audio_eval: null, onboarded_at: '2026-12-01T09:00:00.000Z' });
    fake.tables.settings.push({ user_id: alice.id, my_words: 'Zeebrugge, Anya', snippets: 'sig = Best, A.', replacements: '', language: 'de', autolearn: true, watch_corrections: false });
    fake.tables.dictation_events.push(
      { id: 'e1', user_id: alice.id, created_at: '2026-12-14T09:00:00.000Z', raw_transcript: 'first one', final_text: 'First one.' },
      { id: 'e2', user_id: alice.id, created_at: '2026-12-14T10:00:00.000Z', raw_transcript: 'second', final_text: '' },
      { id: 'e3', user_id: alice.id, created_at: '2026-12-14T11:00:00.000Z', raw_transcript: 'meet anya in zeebrugge', final_text: 'Meet Anya in Zeebrugge.' },
    );
    fake.stats = () => ({ status: 200, body: { total_words: 12, week_words: 12, streak_days: 1, wpm: '96' } });
    const page = await open();

    await waitFor(() => expect(new Set(fake.restCalls())).toEqual(new Set(['GET /profiles', 'POST /rpc/dictation_stats', 'GET /settings', 'GET /dictation_events'])));
    // Every call goes out as the signed-in user.
    for (const request of fake.requests) expect(request.headers.authorization).toBe(`Bearer ${alice.token}`);

    await waitFor(async () => expect(await page.evaluate(() => localStorage.getItem('voxlet.mywords'))).toBe('Zeebrugge, Anya'));
    expect(await page.evaluate(() => localStorage.getItem('voxlet.language'))).toBe('de');
    await nav(page, 'Dictionary').click();
    expect(await page.getByRole('textbox', { name: 'My words' }).inputValue()).toBe('Zeebrugge, Anya');
    await settled(page); // the tab has faded in and the fonts are loaded before the picture
    await page.screenshot({ path: join(outputDir, 'cloud-settings-pulled.png') });
    // Applying the cloud row pushes nothing back.
    await page.waitForTimeout(1100);
    expect(count('POST /settings')).toBe(0);
    expect(errors).toEqual([]);
  });

  test('refreshes the profile on focus and on visibility changes', async () => {
    fake.tables.profiles.push({ id: alice.id, consent_training: true, consent_storage: true, consent_audio_eval: false, onboarded_at: '2026-12-01T09:00:00.000Z' });
    const page = await open();
    await waitFor(() => expect(count('GET /profiles')).toBe(1));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(count('GET /profiles')).toBe(2));
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await waitFor(() => expect(count('GET /profiles')).toBe(3));
    await waitFor(() => expect(count('POST /rpc/dictation_stats')).toBe(3));
    expect(errors).toEqual([]);
  });

  test('typing in the word list gives one upsert after the last keystroke', async () => {
    const page = await open();
    // No settings row: nothing is pushed at start.
    await waitFor(() => expect(count('GET /settings')).toBe(2));
    await nav(page, 'Dictionary').click();
    const words = page.getByRole('textbox', { name: 'My words' });
    await words.click();
    await page.keyboard.type('Zeebrugge, Anya', { delay: 40 });
    await waitFor(() => expect(count('POST /settings')).toBe(1));
    await page.waitForTimeout(1500);
    expect(count('POST /settings')).toBe(1);
    expect(fake.tables.settings).toEqual([expect.objectContaining({ user_id: alice.id, my_words: 'Zeebrugge, Anya' })]);
    expect(errors).toEqual([]);
  });

  test('inside the host, the history list shows the stored rounds and the cloud watch reaches the host', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: 'Anya', snippets: '', replacements: '', language: '', autolearn: true, watch_corrections: true });
    fake.tables.dictation_events.push(
      { id: 'e1', user_id: alice.id, created_at: '2026-12-14T09:00:00.000Z', raw_transcript: 'first one', final_text: 'First one.' },
      { id: 'e2', user_id: alice.id, created_at: '2026-12-14T10:00:00.000Z', raw_transcript: 'nothing kept', final_text: null },
      { id: 'e3', user_id: alice.id, created_at: '2026-12-14T11:00:00.000Z', raw_transcript: 'meet anya in zeebrugge', final_text: 'Meet Anya in Zeebrugge.' },
    );

    await context.addInitScript(hostBridge);
    // Inside the host the client keeps its cookies in local storage.
    const jar = Object.fromEntries((await sessionCookies(alice)).map((c) => [c.name, c.value]));
    await context.addInitScript(([key, value]) => localStorage.setItem(key, value), [COOKIE_JAR_KEY, JSON.stringify(jar)] as const);
    const page = await open();
    const rows = page.locator('.history-row:not(.live) .history-text');
    await waitFor(async () => expect(await rows.allInnerTexts()).toEqual(['Meet Anya in Zeebrugge.', 'First one.']));
    await waitFor(async () => expect(await page.evaluate(() => localStorage.getItem('voxlet.watch'))).toBe('1'));
    const calls = await page.evaluate(() => (window as unknown as { __voxletCalls: [string, unknown][] }).__voxletCalls);
    expect(calls).toContainEqual(['set_watch', { enabled: true }]);
    await settled(page); // the tab has faded in and the fonts are loaded before the picture
    await page.screenshot({ path: join(outputDir, 'cloud-history-loaded.png') });
    expect(errors).toEqual([]);
  });
});
