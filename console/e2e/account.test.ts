// The Settings tab, the statistics card and data deletion in the /app page,
// signed in against a fake Supabase project over real HTTP and talking to the
// real service binary on 127.0.0.1: the consents before and after the profile
// is read, the figures of the card, the two-click deletion and sign-out.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { createBrowserClient } from '@supabase/ssr';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { tempDir } from './lib/dictation-harness';
import { settled } from './lib/page-waits';
import { startRealService, type RealService } from './lib/real-service';
import { COOKIE_JAR_KEY } from '../src/engine/session';
import { startFakeSupabase, type FakeSupabase, type FakeUser } from '../test/cloud/fake-supabase';

const work = tempDir('voxlet-account-');

let server: StaticServer;
let chrome: ChromiumHandle;
let fake: FakeSupabase;
let alice: FakeUser;
let service: RealService;
let context: BrowserContext;
let errors: string[];

async function sessionJar(user: FakeUser): Promise<Record<string, string>> {
  const jar = new Map<string, string>();
  const client = createBrowserClient(fake.url, fake.anonKey, {
    isSingleton: false,
    auth: { autoRefreshToken: false, detectSessionInUrl: false },
    cookies: {
      getAll: () => [...jar].map(([name, value]) => ({ name, value })),
      setAll: (cookies) => { for (const { name, value } of cookies) { if (value) jar.set(name, value); else jar.delete(name); } },
    },
  });
  const { error } = await client.auth.setSession({ access_token: user.token, refresh_token: `refresh-${user.id}` });
  if (error) throw error;
  return Object.fromEntries(jar);
}

/** A stand-in for the desktop host's bridge that records commands, emits and window
 *  operations; `__hostDeliver` sends the page an event as the host would. */
function hostBridge() {
  const calls: string[] = [];
  const emits: { event: string; payload: unknown }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  Object.assign(window, {
    __hostCalls: calls,
    __hostEmits: emits,
    __hostDeliver: (event: string, payload: unknown) => { for (const handler of listeners.get(event) ?? []) handler(payload); },
  });
  const op = (name: string) => async () => { calls.push(name); return null; };
  Object.defineProperty(window, '__voxlet', {
    value: {
      isHost: true,
      invoke: async (command: string) => { calls.push(command); return null; },
      listen: (event: string, handler: (payload: unknown) => void) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      },
      emit: async (event: string, payload: unknown) => { emits.push({ event, payload }); return null; },
      window: { show: op('show'), hide: op('hide'), setFocus: op('setFocus'), minimize: op('minimize'), toggleMaximize: op('toggleMaximize'), close: op('close'), startDragging: op('startDragging') },
    },
  });
}

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  fake = await startFakeSupabase();
  alice = fake.addUser('a1111111-1111-4111-8111-111111111111', 'alice.wonder@example.test');
  server = await serveDist();
  service = await startRealService(`${work.dir}/service`, server.url);
  chrome = await launchChromium();
}, 60_000);
afterAll(async () => {
  await chrome?.close();
  await server?.close();
  await fake?.close();
  service?.stop();
  work.remove();
});
beforeEach(async () => {
  fake.reset();
  errors = [];
});
afterEach(async () => {
  await context?.close();
  await fake.quiet();
});

/** Opens /app signed in as Alice; inside the host (the default) or in a plain browser. */
async function open(options: { host?: boolean; locale?: string; prefs?: Record<string, string>; down?: string[] } = {}): Promise<Page> {
  context = await chrome.browser.newContext({ viewport: { width: 1280, height: 860 }, locale: options.locale ?? 'en-US' });
  context.setDefaultTimeout(10_000);
  const config = { supabaseUrl: fake.url, supabaseAnonKey: fake.anonKey, serviceBaseUrl: service.url };
  await context.route('**/config.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify(config)};` }));
  const jar = await sessionJar(alice);
  if (options.host !== false) {
    await context.addInitScript(hostBridge);
    // Init scripts run at every load; the session is put in place once per tab, so a sign-out
    // followed by a move to /sign-in is not undone by the next page's load.
    await context.addInitScript(([key, value]) => {
      if (sessionStorage.getItem('voxlet-test.session-seeded')) return;
      sessionStorage.setItem('voxlet-test.session-seeded', '1');
      localStorage.setItem(key, value);
    }, [COOKIE_JAR_KEY, JSON.stringify(jar)] as const);
  } else {
    await context.addCookies(Object.entries(jar).map(([name, value]) => ({ name, value, url: server.url })));
  }
  if (options.prefs) await context.addInitScript((prefs) => { for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v); }, options.prefs);
  // Routes that stop answering once the session exists (a project that went down).
  for (const route of options.down ?? []) fake.overrides.set(route, 'drop');
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}/app/`);
  await page.locator('.sidebar').waitFor();
  return page;
}

const nav = (page: Page, name: string) => page.locator('.sidebar').getByRole('button', { name, exact: true });
const count = (call: string) => fake.restCalls().filter((c) => c === call).length;
const waitFor = (check: () => unknown) => vi.waitFor(check, { timeout: 10_000, interval: 25 });
const boxes = (page: Page) => page.locator('.consent input');
const checked = (page: Page) => boxes(page).evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).checked));
const onboardedProfile = { id: '', consent_training: true, consent_storage: true, consent_audio_eval: false, onboarded_at: '2026-12-01T09:00:00.000Z' };
const profile = (fields: Record<string, unknown> = {}) => ({ ...onboardedProfile, id: alice.id, ...fields });

describe('the Settings tab', () => {
  test('shows its three cards with their texts, the account, and the Latency switch bound to the timing line', async () => {
    fake.tables.profiles.push(profile());
    const page = await open({ prefs: { 'voxlet.onboarded': '1' } });
    await nav(page, 'Settings').click();
    const tab = page.locator('.settings');
    await expect.poll(() => tab.locator('.card-title').allInnerTexts()).toEqual(['GENERAL', 'ACCOUNT', 'DATA & PRIVACY']);
    const text = await tab.innerText();
    for (const line of [
      'Dictation language', 'Pins recognition — prevents wrong-language output on short phrases.',
      'Shortcut', 'in any app.',
      'Latency details', 'Show per-round timing under the record button (transcription vs writing).',
      'Onboarding', 'Replay the setup tour — mic test, shortcut test, first dictation.',
      'alice.wonder@example.test',
      'Help improve Voxlet — my transcripts and corrections may be used to improve recognition. This Voxlet does not use them for that yet; the switch keeps your choice. Off unless you turn it on.',
      'Store my dictation content — keep the transcript, the text and the recording of each dictation, for the History, sync across your devices and Extract audio. Off = the text is written and pasted, then discarded; only word counts are kept, for the statistics.',
      'Contribute my recordings — keep the recording of each dictation even with content storage off, so it can be used to check recognition accuracy. Off unless you turn it on.',
      'Delete my data',
    ]) expect(text).toContain(line);
    // The note says what this service does; the console itself signs in elsewhere, so not everything stays here.
    await expect.poll(() => tab.locator('[data-privacy-note]').innerText()).toBe([
      'Your dictations stay on this computer, in a file only your user can read.',
      'Your sign-in, your settings and your word lists are kept by the account service this deployment uses.',
      'Recordings are transcribed by the Voxlet service itself.',
      'The clean-up follows fixed rules inside the Voxlet service.',
    ].join(' '));
    expect(text).not.toMatch(/encrypted|never train/i);
    expect(await tab.locator('.kbd').allInnerTexts()).toEqual(['Ctrl', 'Shift', 'Space']);

    const latency = page.getByRole('checkbox', { name: 'Latency details' });
    // Off until asked for.
    expect(await latency.isChecked()).toBe(false);
    await latency.check();
    expect(await page.evaluate(() => localStorage.getItem('voxlet.timing'))).toBe('1');
    await latency.uncheck();
    expect(await page.evaluate(() => localStorage.getItem('voxlet.timing'))).toBe('0');
    expect(count('POST /settings')).toBe(0);

    await waitFor(() => expect(count('POST /rpc/dictation_stats')).toBe(1));
    await settled(page);
    await tab.screenshot({ path: join(outputDir, 'settings-tab.png') });
    expect(errors).toEqual([]);
  });

  test('before the profile is read the boxes show off, on, off and ticking the first sends only consent_training', async () => {
    // The project cannot answer the profile read: the record stays unread.
    fake.overrides.set('GET /rest/v1/profiles', { status: 503, body: { message: 'unavailable' } });
    fake.tables.profiles.push(profile());
    const page = await open({ host: false });
    await nav(page, 'Settings').click();
    // The profile is read at start and again at every focus or visibility change the browser
    // reports, which a loaded machine sends at its own pace: at least the first read must happen.
    await waitFor(() => expect(count('GET /profiles')).toBeGreaterThanOrEqual(1));
    expect(await checked(page)).toEqual([false, true, false]);
    await boxes(page).first().check();
    await waitFor(() => expect(fake.requests.filter((r) => r.method === 'PATCH')).toHaveLength(1));
    const [patch] = fake.requests.filter((r) => r.method === 'PATCH');
    expect(patch.path).toBe('/rest/v1/profiles');
    expect(patch.body).toEqual({ consent_training: true });
    expect(patch.query.get('id')).toBe(`eq.${alice.id}`);
    expect(await checked(page)).toEqual([true, true, false]);
    expect(errors).toEqual([]);
  });

  test('a failed consent write stays as set until the next refresh brings back the stored value', async () => {
    fake.tables.profiles.push(profile({ consent_audio_eval: false }));
    fake.overrides.set('PATCH /rest/v1/profiles', { status: 500, body: { message: 'write refused' } });
    const page = await open({ host: false });
    await nav(page, 'Settings').click();
    // The profile is read at start and again at every focus or visibility change the browser
    // reports, which a loaded machine sends at its own pace: at least the first read must happen.
    await waitFor(() => expect(count('GET /profiles')).toBeGreaterThanOrEqual(1));
    await boxes(page).nth(2).check();
    await waitFor(() => expect(count('PATCH /profiles')).toBe(1));
    expect(await checked(page)).toEqual([true, true, true]);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(count('GET /profiles')).toBe(2));
    await waitFor(async () => expect(await checked(page)).toEqual([true, true, false]));
    expect(errors).toEqual([]);
  });

  test('sign out lands on /sign-in and leaves the local preferences on the device', async () => {
    fake.tables.profiles.push(profile());
    const page = await open({ prefs: { 'voxlet.onboarded': '1', 'voxlet.language': 'pt', 'voxlet.mywords': 'Inês' } });
    await nav(page, 'Settings').click();
    // The service's offline recogniser hears English only: the list shows what rounds are sent in,
    // and the stored choice stays as it was.
    const select = page.locator('.settings').getByRole('combobox', { name: 'Dictation language' });
    await expect.poll(() => select.inputValue()).toBe('en');
    expect(await select.locator('option[value="pt"]').innerText()).toBe('Português (not heard by this engine)');
    // Signed in, the Account card names the account and offers only to sign out.
    expect(await page.locator('.account-address').innerText()).toBe('alice.wonder@example.test');
    expect(await page.getByRole('button', { name: 'Sign in', exact: true }).count()).toBe(0);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL('**/sign-in/**');
    // Read the storage once the sign-in page itself is up, not while its load can still replace the document.
    await page.getByRole('button', { name: 'Send me a code' }).waitFor();
    expect(fake.requests.some((r) => r.method === 'POST' && r.path === '/auth/v1/logout')).toBe(true);
    expect(await page.evaluate(() => [localStorage.getItem('voxlet.language'), localStorage.getItem('voxlet.mywords')])).toEqual(['pt', 'Inês']);
    expect(errors).toEqual([]);
  });

  test('with Supabase down every control still answers and nothing throws', async () => {
    const down = ['GET /rest/v1/profiles', 'POST /rest/v1/rpc/dictation_stats', 'GET /rest/v1/settings', 'GET /rest/v1/dictation_events', 'PATCH /rest/v1/profiles', 'GET /auth/v1/user', 'POST /auth/v1/logout'];
    const page = await open({ prefs: { 'voxlet.onboarded': '1' }, down });
    // The profile is read at start and again at every focus or visibility change the browser
    // reports, which a loaded machine sends at its own pace: at least the first read must happen.
    await waitFor(() => expect(count('GET /profiles')).toBeGreaterThanOrEqual(1));
    expect(await page.locator('.stats-card').count()).toBe(0);
    await nav(page, 'Settings').click();
    await boxes(page).nth(1).uncheck();
    expect(await checked(page)).toEqual([false, false, false]);
    await page.getByRole('checkbox', { name: 'Latency details' }).uncheck();
    await page.getByRole('button', { name: 'Replay' }).click();
    await page.locator('.tour').waitFor();
    expect(await page.locator('.tour-heading').innerText()).toBe('Your voice,\nin writing.');
    // Signing out cannot reach the project, and still leaves this device signed out.
    await page.reload();
    await nav(page, 'Settings').click();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL('**/sign-in/**');
    expect(errors).toEqual([]);
  });
});

describe('the statistics card', () => {
  test('groups the totals by the locale, shows "—" for no speed and the flame from three days', async () => {
    fake.tables.profiles.push(profile());
    let stats: Record<string, unknown> = { total_words: 12345, week_words: 2345, streak_days: 2, wpm: 0 };
    fake.stats = () => ({ status: 200, body: stats });
    const page = await open({ prefs: { 'voxlet.onboarded': '1' } });
    const card = page.locator('.stats-card');
    await card.waitFor();
    const figures = () => card.locator('.stat').evaluateAll((rows) => rows.map((r) => (r as HTMLElement).innerText.replace(/\n/g, ' ')));
    expect(await figures()).toEqual(['12,345 total words', '— wpm', '2 day streak']);
    expect(await card.locator('.stats-week').innerText()).toBe('2,345 words this week');
    // The right column, 250 px wide, holds its place 12 px below the top.
    expect(await page.locator('.dictation-stats').evaluate((el) => [el.getBoundingClientRect().width, getComputedStyle(el).position, getComputedStyle(el).top])).toEqual([250, 'sticky', '12px']);

    stats = { total_words: 12346, week_words: 3, streak_days: 3, wpm: '131' };
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => expect(await figures()).toEqual(['12,346 total words', '131 wpm', '3 day streak 🔥']));
    await settled(page);
    await card.screenshot({ path: join(outputDir, 'stats-card.png') });
    await page.screenshot({ path: join(outputDir, 'stats-in-dictation-tab.png') });

    // Odd answers: text, nulls and missing fields read as 0; a list is no record and keeps the last one.
    stats = { total_words: 'lots', week_words: null, wpm: {} };
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => expect(await figures()).toEqual(['0 total words', '— wpm', '0 day streak']));
    fake.stats = () => ({ status: 200, body: [1, 2, 3] });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(count('POST /rpc/dictation_stats')).toBe(4));
    expect(await figures()).toEqual(['0 total words', '— wpm', '0 day streak']);
    expect(errors).toEqual([]);
  });

  test('uses the user\'s locale for the thousands', async () => {
    fake.tables.profiles.push(profile());
    fake.stats = () => ({ status: 200, body: { total_words: 12345, week_words: 1000, streak_days: 0, wpm: 80 } });
    const page = await open({ locale: 'de-DE', prefs: { 'voxlet.onboarded': '1' } });
    await page.locator('.stats-card').waitFor();
    expect(await page.locator('[data-stat="total"] .stat-figure').innerText()).toBe('12.345');
    expect(await page.locator('.stats-week').innerText()).toBe('1.000 words this week');
  });

  test('is not drawn without a stats record, and odd profile rows throw nothing', async () => {
    fake.tables.profiles.push(profile({ consent_training: 'yes', consent_storage: 7, consent_audio_eval: null, onboarded_at: 12 }));
    fake.stats = () => ({ status: 500, body: { message: 'no function' } });
    const page = await open({ prefs: { 'voxlet.onboarded': '1' } });
    await waitFor(() => expect(count('POST /rpc/dictation_stats')).toBe(1));
    expect(await page.locator('.stats-card').count()).toBe(0);
    expect(await page.locator('.dictation-columns').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length)).toBe(1);
    await nav(page, 'Settings').click();
    expect(await checked(page)).toEqual([false, true, false]);
    expect(errors).toEqual([]);
  });
});

describe('the Shortcut row', () => {
  type HostWindow = Window & { __hostEmits: { event: string; payload: unknown }[]; __hostDeliver(event: string, payload: unknown): void };
  const shortcutEmits = (page: Page) => page.evaluate(() => (window as unknown as HostWindow).__hostEmits.filter((e) => e.event.startsWith('shortcut')));
  // The Onboarding row's hint says "shortcut" too: the row is the one named Shortcut.
  const shortcutRow = (page: Page) => page.locator('.setting-row').filter({ has: page.locator('strong', { hasText: /^Shortcut$/ }) });
  const answer = (page: Page, payload: unknown) => page.evaluate((p) => (window as unknown as HostWindow).__hostDeliver('shortcut', p), payload);

  test('listens for the next chord, refuses a bare key and Shift-only, sends the chord and shows the answer in every hint', async () => {
    fake.tables.profiles.push(profile());
    const page = await open({ prefs: { 'voxlet.onboarded': '1' } });
    await nav(page, 'Settings').click();
    const row = shortcutRow(page);
    const button = row.getByRole('button');
    const message = row.locator('.shortcut-message');
    expect(await button.innerText()).toBe('Change');
    await button.click();
    expect(await row.locator('.hint').innerText()).toContain('Press the new shortcut — Esc cancels.');
    // Keys typed while the row listens reach nothing else on the page.
    await page.keyboard.press('KeyD');
    expect(await message.innerText()).toBe('Hold Ctrl, Alt or Super with the key — a key on its own would type into your apps.');
    await page.keyboard.press('Shift+KeyD');
    expect(await message.innerText()).toBe('Shift alone is not enough — add Ctrl, Alt or Super.');
    await page.keyboard.press('Control+Alt+KeyD');
    await waitFor(async () => expect(await button.innerText()).toBe('Saving…'));
    expect(await shortcutEmits(page)).toEqual([
      { event: 'shortcut-capture', payload: { active: true } },
      { event: 'shortcut-set', payload: { chord: 'Ctrl+Alt+D' } },
    ]);

    await answer(page, { chord: 'Ctrl+Shift+Space', error: 'That shortcut is taken by another program' });
    await waitFor(async () => expect(await message.innerText()).toBe('That shortcut is taken by another program'));
    expect(await row.locator('.kbd').allInnerTexts()).toEqual(['Ctrl', 'Shift', 'Space']);
    expect(await button.innerText()).toBe('Change');

    await button.click();
    await page.keyboard.press('Escape');
    await waitFor(async () => expect(await button.innerText()).toBe('Change'));
    await button.click();
    await page.keyboard.press('Control+Alt+KeyD');
    await answer(page, { chord: 'Ctrl+Alt+D' });
    await waitFor(async () => expect(await row.locator('.kbd').allInnerTexts()).toEqual(['Ctrl', 'Alt', 'D']));
    expect(await message.innerText()).toBe('Saved — the new shortcut works in every app now.');
    expect((await shortcutEmits(page)).slice(2)).toEqual([
      { event: 'shortcut-capture', payload: { active: true } },
      { event: 'shortcut-capture', payload: { active: false } },
      { event: 'shortcut-capture', payload: { active: true } },
      { event: 'shortcut-set', payload: { chord: 'Ctrl+Alt+D' } },
    ]);
    // The dictation tab's hint shows the chord in use too.
    await nav(page, 'Dictation').click();
    await waitFor(async () => expect(await page.locator('.chord').first().innerText()).toBe('Ctrl + Alt + D'));
    await nav(page, 'Settings').click();
    await settled(page);
    await page.locator('.settings').screenshot({ path: join(outputDir, 'settings-shortcut.png') });
    expect(errors).toEqual([]);
  });

  test('a plain browser shows the chord without a button to change it', async () => {
    fake.tables.profiles.push(profile());
    const page = await open({ host: false, prefs: { 'voxlet.onboarded': '1' } });
    await nav(page, 'Settings').click();
    const row = shortcutRow(page);
    expect(await row.locator('.kbd').allInnerTexts()).toEqual(['Ctrl', 'Shift', 'Space']);
    expect(await row.getByRole('button').count()).toBe(0);
  });
});

describe('deleting my data', () => {
  async function openDeletion() {
    fake.tables.profiles.push(profile());
    fake.tables.dictation_events.push(
      { id: 'e1', user_id: alice.id, created_at: '2026-12-14T09:00:00.000Z', raw_transcript: 'first one', final_text: 'First one.' },
      { id: 'e2', user_id: alice.id, created_at: '2026-12-14T11:00:00.000Z', raw_transcript: 'second one', final_text: 'Second one.' },
    );
    const page = await open({ prefs: { 'voxlet.onboarded': '1' } });
    const deletes: string[] = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/delete-my-data') && r.method() === 'POST') deletes.push(r.headers().authorization ?? ''); });
    const rows = page.locator('.history-row:not(.live) .history-text');
    await waitFor(async () => expect(await rows.allInnerTexts()).toEqual(['Second one.', 'First one.']));
    await nav(page, 'Settings').click();
    return { page, deletes, rows, button: page.locator('.delete-button'), notice: page.locator('.delete-notice') };
  }

  test('one click only relabels; the second erases on the real service and reports both counts, 0 and 0 too', async () => {
    const { page, deletes, rows, button, notice } = await openDeletion();
    await button.click();
    expect(await button.innerText()).toBe('Click again to erase my dictation data');
    expect(await button.evaluate((el) => getComputedStyle(el).fontWeight)).toBe('700');
    // Arming sends nothing; the second click's one request below shows no other went out.
    expect(deletes).toEqual([]);
    // Armed survives a trip to another tab.
    await nav(page, 'Dictionary').click();
    await nav(page, 'Settings').click();
    await button.click();
    await waitFor(async () => expect(await notice.innerText()).toBe('Erased: 0 dictations, 0 contributed clips.'));
    expect(deletes).toEqual([`Bearer ${alice.token}`]);
    expect(await button.innerText()).toBe('Delete my data');
    await settled(page);
    await page.locator('.settings').screenshot({ path: join(outputDir, 'settings-deleted.png') });
    await nav(page, 'Dictation').click();
    expect(await rows.allInnerTexts()).toEqual(['Second one.', 'First one.']);
    expect(errors).toEqual([]);
  });

  test('a 500, a network failure and a body that is not JSON give the failure notice and disarm', async () => {
    const { page, button, notice } = await openDeletion();
    const answers = [
      (route: import('playwright-core').Route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"database down"}', headers: { 'access-control-allow-origin': '*' } }),
      (route: import('playwright-core').Route) => route.abort('connectionrefused'),
      (route: import('playwright-core').Route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>ok</p>', headers: { 'access-control-allow-origin': '*' } }),
    ];
    for (const answer of answers) {
      await page.route('**/api/delete-my-data', answer);
      await button.click();
      await button.click();
      await waitFor(async () => expect(await notice.innerText()).toBe('Deletion failed — try again.'));
      expect(await button.innerText()).toBe('Delete my data');
      await page.unroute('**/api/delete-my-data');
      // The next deletion replaces the notice: a real one in between shows the change.
      await button.click();
      await button.click();
      await waitFor(async () => expect(await notice.innerText()).toMatch(/^Erased: /));
    }
    expect(errors).toEqual([]);
  });

  test('clicks while the request is under way send no second request', async () => {
    const { page, deletes, button, notice } = await openDeletion();
    let release!: () => void;
    const held = new Promise<void>((ok) => { release = ok; });
    await page.route('**/api/delete-my-data', async (route) => { await held; await route.continue(); });
    await button.click();
    await button.click();
    await waitFor(() => expect(deletes).toHaveLength(1));
    await button.click();
    await button.click();
    await button.click();
    expect(await button.innerText()).toBe('Click again to erase my dictation data');
    release();
    await waitFor(async () => expect(await notice.innerText()).toMatch(/^Erased: \d+ dictations, \d+ contributed clips\.$/));
    expect(deletes).toHaveLength(1);
    expect(errors).toEqual([]);
  });
});
