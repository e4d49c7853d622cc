// The console's cloud records against a fake Supabase project over real HTTP:
// the settings sync with the real preference store, the history load, the
// profile refresh with its statistics read, the consent and tour writes.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signal } from '@preact/signals';
import type { SupabaseClient } from '@supabase/supabase-js';
import { createCloud, SETTINGS_PUSH_DELAY_MS, type Cloud } from '../../src/engine/cloud';
import type { Timers } from '../../src/engine/timers';
import { pagePrefs } from '../../src/engine/cloud/page-prefs';
import { timestampMs } from '../../src/engine/cloud/records';
import { Prefs } from '../../src/engine/prefs';
import type { HistoryEntry } from '../../src/engine/history';
import { startFakeSupabase, type FakeSupabase, type FakeUser, type Row } from './fake-supabase';

/** A hand-driven clock for the push debounce; HTTP keeps running on real time. */
function manualTimers() {
  let now = 0;
  const pending = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const timers: Timers = {
    set(run, ms) {
      pending.set(next, { at: now + ms, run });
      return next++;
    },
    clear(handle) {
      pending.delete(handle as number);
    },
  };
  return {
    timers,
    pendingCount: () => pending.size,
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at <= now) {
          pending.delete(id);
          t.run();
        }
      }
    },
  };
}

function memoryStore(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

/** Waits until the fake has seen the given number of REST calls, or fails after 5 s. */
async function restCallsReach(fake: FakeSupabase, count: number): Promise<string[]> {
  await vi.waitFor(() => expect(fake.restCalls().length).toBeGreaterThanOrEqual(count), { timeout: 5000, interval: 10 });
  return fake.restCalls();
}

let fake: FakeSupabase;
let alice: FakeUser;
let bob: FakeUser;
let aliceClient: SupabaseClient;

beforeAll(async () => {
  fake = await startFakeSupabase();
  alice = fake.addUser('a1111111-1111-4111-8111-111111111111');
  bob = fake.addUser('b2222222-2222-4222-8222-222222222222');
  aliceClient = await fake.clientFor(alice);
});

afterAll(async () => {
  await fake.close();
});

interface Page {
  cloud: Cloud;
  clock: ReturnType<typeof manualTimers>;
  store: ReturnType<typeof memoryStore>;
  history: HistoryEntry[][];
  tourOpens: number;
  log: string[];
  token: ReturnType<typeof signal<string | null>>;
  user: ReturnType<typeof signal<string | null>>;
}

let page: Page;
/** The open page's preferences. */
let prefs: Prefs;

/** A page signed in as alice with the real preference store over an in-memory storage. */
function openPage(options: { store?: Record<string, string>; configured?: boolean; signedIn?: boolean } = {}): Page {
  const store = memoryStore(options.store);
  prefs = new Prefs({ store, preferredLanguage: 'en-GB', schedulePush: () => p.cloud.scheduleSettingsPush() });
  const clock = manualTimers();
  const signedIn = options.signedIn ?? true;
  const token = signal<string | null>(signedIn ? alice.token : null);
  const user = signal<string | null>(signedIn ? alice.id : null);
  const p: Page = { clock, store, history: [], tourOpens: 0, log: [], token, user } as unknown as Page;
  p.cloud = createCloud({
    configured: () => options.configured ?? true,
    client: async () => aliceClient,
    accessToken: token,
    userId: user,
    prefs: pagePrefs(prefs),
    replaceHistory: (entries) => p.history.push(entries),
    openTour: () => p.tourOpens++,
    log: (message) => p.log.push(message),
    timers: clock.timers,
    now: () => new Date('2026-12-15T05:06:07.089Z'),
    localStore: store,
  });
  page = p;
  return p;
}

beforeEach(() => fake.reset());
afterEach(async () => {
  page?.cloud.dispose();
  // Reads a test did not wait for (the statistics) must not land in the next one.
  await fake.quiet();
});

function settingsUpserts(): Row[] {
  return fake.requests.filter((r) => r.method === 'POST' && r.path === '/rest/v1/settings').map((r) => r.body as Row);
}

describe('settings pull', () => {
  const device = { 'voxlet.mywords': 'Kubernetes, Anya', 'voxlet.snippets': 'sig = Best, A.', 'voxlet.replacements': 'teh = the', 'voxlet.language': 'pt', 'voxlet.autolearn': '1', 'voxlet.watch': '1' };

  it('lets the device win over a row with empty texts, pushing its values including its own auto-learn', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: '', snippets: null, replacements: '', language: '', autolearn: false, watch_corrections: false });
    const { cloud, clock, store } = openPage({ store: device });
    await cloud.pullSettings();
    expect(prefs.autolearn.value).toBe(true);
    expect(prefs.watch.value).toBe(true);
    expect(store.map.get('voxlet.mywords')).toBe('Kubernetes, Anya');
    expect(clock.pendingCount()).toBe(1);
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await restCallsReach(fake, 2);
    expect(settingsUpserts()).toEqual([
      {
        user_id: alice.id,
        my_words: 'Kubernetes, Anya',
        snippets: 'sig = Best, A.',
        replacements: 'teh = the',
        language: 'pt',
        autolearn: true,
        watch_corrections: true,
        updated_at: '2026-12-15T05:06:07.089Z',
      },
    ]);
    expect(fake.tables.settings[0]).toMatchObject({ autolearn: true, my_words: 'Kubernetes, Anya' });
  });

  it('lets a row with only a language win and empties the texts on this device, without pushing', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: null, snippets: '', replacements: null, language: 'de', autolearn: null, watch_corrections: false });
    const { cloud, clock, store } = openPage({ store: { ...device, 'voxlet.autolearn': '0' } });
    await cloud.pullSettings();
    expect([prefs.myWords.value, prefs.snippets.value, prefs.replacements.value, prefs.language.value]).toEqual(['', '', '', 'de']);
    expect(prefs.autolearn.value).toBe(true);
    expect(prefs.watch.value).toBe(false);
    expect(Object.fromEntries(store.map)).toMatchObject({
      'voxlet.mywords': '',
      'voxlet.snippets': '',
      'voxlet.replacements': '',
      'voxlet.language': 'de',
      'voxlet.autolearn': '1',
      'voxlet.watch': '0',
    });
    expect(cloud.applying.value).toBe(false);
    expect(clock.pendingCount()).toBe(0);
    // Edits after the pull push again.
    prefs.setMyWords('Zeebrugge');
    expect(clock.pendingCount()).toBe(1);
  });

  it('pulls and pushes nothing without a row, and the first local change creates it', async () => {
    const { cloud, clock } = openPage({ store: device });
    await cloud.pullSettings();
    expect(fake.restCalls()).toEqual(['GET /settings', 'GET /settings']);
    expect(clock.pendingCount()).toBe(0);
    expect(prefs.myWords.value).toBe('Kubernetes, Anya');
    prefs.setLanguage('fr');
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await restCallsReach(fake, 3);
    expect(fake.tables.settings).toEqual([expect.objectContaining({ user_id: alice.id, language: 'fr', my_words: 'Kubernetes, Anya' })]);
  });

  it('keeps syncing with a table that lacks the watch column, each push failing once on it', async () => {
    fake.settingsColumns.delete('watch_corrections');
    fake.tables.settings.push({ user_id: alice.id, my_words: 'Anya', snippets: '', replacements: '', language: '', autolearn: false });
    const { cloud, clock, store } = openPage({ store: { 'voxlet.watch': '1' } });
    await cloud.pullSettings();
    expect(fake.requests.map((r) => r.query.get('select'))).toEqual([
      'my_words,snippets,replacements,language,autolearn,watch_corrections',
      'my_words,snippets,replacements,language,autolearn',
    ]);
    expect(prefs.myWords.value).toBe('Anya');
    expect(prefs.autolearn.value).toBe(false);
    expect(prefs.watch.value).toBe(true);
    expect(store.map.get('voxlet.watch')).toBe('1');

    prefs.setMyWords('Anya, Zeebrugge');
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await restCallsReach(fake, 4);
    const [withWatch, without] = settingsUpserts();
    expect(withWatch).toHaveProperty('watch_corrections', true);
    expect(without).not.toHaveProperty('watch_corrections');
    expect(fake.tables.settings[0]).toMatchObject({ my_words: 'Anya, Zeebrugge' });
    expect(page.log).toEqual([]);
  });

  it('applies the watch column when the cloud wins, storing it as a switch', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: 'Anya', snippets: '', replacements: '', language: 'en', autolearn: true, watch_corrections: true });
    const { cloud, store, clock } = openPage();
    await cloud.pullSettings();
    expect(prefs.watch.value).toBe(true);
    expect(store.map.get('voxlet.watch')).toBe('1');
    expect(clock.pendingCount()).toBe(0);
  });

  it('keeps local values for columns of unexpected types and never throws', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: 42, snippets: 'brb = be right back', replacements: ['x'], language: { code: 'de' }, autolearn: 'no', watch_corrections: 'true' });
    const { cloud } = openPage({ store: { ...device, 'voxlet.autolearn': '0' } });
    await expect(cloud.pullSettings()).resolves.toBeUndefined();
    expect(prefs.myWords.value).toBe('Kubernetes, Anya');
    expect(prefs.snippets.value).toBe('brb = be right back');
    expect(prefs.replacements.value).toBe('teh = the');
    expect(prefs.language.value).toBe('pt');
    expect(prefs.autolearn.value).toBe(false);
    expect(prefs.watch.value).toBe(true);
  });

  it('keeps every local value when the read fails', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: 'cloud words', snippets: '', replacements: '', language: 'de', autolearn: false, watch_corrections: false });
    fake.overrides.set('GET /rest/v1/settings', { status: 500, body: { message: 'database is down' } });
    const { cloud, clock } = openPage({ store: device });
    await cloud.pullSettings();
    expect([prefs.myWords.value, prefs.language.value, prefs.autolearn.value]).toEqual(['Kubernetes, Anya', 'pt', true]);
    expect(clock.pendingCount()).toBe(0);
  });

  it('reads nothing and arms nothing when signed out or not configured', async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: 'cloud words', snippets: '', replacements: '', language: '', autolearn: true });
    for (const options of [{ signedIn: false }, { configured: false }]) {
      const { cloud, clock } = openPage({ ...options, store: device });
      await cloud.pullSettings();
      await cloud.refreshProfile();
      await cloud.loadHistory();
      prefs.setMyWords('typed');
      expect(clock.pendingCount()).toBe(0);
      cloud.dispose();
    }
    expect(fake.requests).toEqual([]);
  });
});

describe('settings push', () => {
  it('writes once, 1200 ms after the last keystroke, with the values current when it fires', async () => {
    const { clock } = openPage();
    let text = '';
    for (const ch of 'Anya') {
      text += ch;
      prefs.setMyWords(text);
      clock.advance(300);
    }
    expect(clock.pendingCount()).toBe(1);
    clock.advance(SETTINGS_PUSH_DELAY_MS - 300 - 1);
    expect(fake.requests).toEqual([]);
    // A value changed without arming a push still lands in the row: it is read when the timer fires.
    prefs.setAutolearn(false, { push: false });
    clock.advance(1);
    await restCallsReach(fake, 1);
    expect(settingsUpserts()).toEqual([expect.objectContaining({ my_words: 'Anya', autolearn: false })]);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fake.restCalls()).toEqual(['POST /settings']);
  });

  it('is armed by the watch check box', async () => {
    const { clock } = openPage();
    prefs.toggleWatchFromCheckbox(true);
    expect(clock.pendingCount()).toBe(1);
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await restCallsReach(fake, 1);
    expect(settingsUpserts()[0]).toMatchObject({ watch_corrections: true });
  });

  it('stops when the user id is gone by the time the timer fires', async () => {
    const { clock, user } = openPage();
    prefs.setSnippets('sig = A.');
    user.value = null;
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fake.requests).toEqual([]);
  });

  it.each([
    ['another failure', () => fake.overrides.set('POST /rest/v1/settings', { status: 500, body: { message: 'disk full' } }), 1, 'settings push failed: disk full'],
    [
      'a failure without the watch column too',
      () => {
        fake.settingsColumns.delete('watch_corrections');
        fake.overrides.set('POST /rest/v1/settings', (request) =>
          'watch_corrections' in (request.body as Row) ? undefined : { status: 500, body: { message: 'disk full' } });
      },
      2,
      'settings push failed: disk full',
    ],
    ['a refused write', () => fake.overrides.set('POST /rest/v1/settings', { status: 403, body: { code: '42501', message: 'new row violates row-level security policy' } }), 1, 'settings push failed: new row violates row-level security policy'],
  ])('writes %s to the developer log, and retries nothing', async (_name, arrange, attempts, line) => {
    arrange();
    const { clock } = openPage();
    prefs.setReplacements('teh = the');
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await vi.waitFor(() => expect(page.log).toEqual([line]), { timeout: 5000, interval: 10 });
    expect(settingsUpserts()).toHaveLength(attempts);
  });

  it('writes the network failure to the developer log', async () => {
    fake.overrides.set('POST /rest/v1/settings', 'drop');
    const { clock } = openPage();
    prefs.setMyWords('Anya');
    clock.advance(SETTINGS_PUSH_DELAY_MS);
    await vi.waitFor(() => expect(page.log).toHaveLength(1), { timeout: 5000, interval: 10 });
    expect(page.log[0]).toMatch(/^settings push failed: \S/);
  });
});

describe('timestamps from the database', () => {
  it.each([
    ['2026-12-01T08:00:00.250Z', Date.UTC(2026, 11, 1, 8, 0, 0, 250)],
    ['2026-12-01T08:00:00.250123+00:00', Date.UTC(2026, 11, 1, 8, 0, 0, 250)],
    ['2026-12-01 09:00:00.250999+01', Date.UTC(2026, 11, 1, 8, 0, 0, 250)],
    ['yesterday-ish', null],
    ['', null],
    [1764576000000, null],
  ])('reads %j', (text, expected) => {
    expect(timestampMs(text)).toBe(expected);
  });
});

describe('history load', () => {
  function event(i: number, finalText: string | null): Row {
    const at = new Date(Date.UTC(2026, 11, 1, 8, 0, i)).toISOString();
    return { id: `e${i}`, user_id: alice.id, created_at: at, raw_transcript: i % 2 ? `raw ${i}` : null, final_text: finalText };
  }

  it('loads the 50 newest of 60 rows, newest first, leaving out those without final text', async () => {
    const empty = new Set([59, 30, 5, 2]); // two among the newest 50, two among the older
    for (let i = 0; i < 60; i++) fake.tables.dictation_events.push(event(i, empty.has(i) ? (i % 2 ? null : '') : `text ${i}`));
    fake.tables.dictation_events.push({ ...event(70, 'Bob’s words'), user_id: bob.id });
    const { cloud } = openPage();
    await cloud.loadHistory();
    expect(page.history).toHaveLength(1);
    const entries = page.history[0];
    expect(entries).toHaveLength(48);
    expect(entries.map((e) => e.id)).toEqual(
      Array.from({ length: 50 }, (_, k) => 59 - k)
        .filter((i) => !empty.has(i))
        .map((i) => `e${i}`),
    );
    // The row's id is the round's id at the service.
    expect(entries[0]).toEqual({ id: 'e58', roundId: 'e58', at: Date.UTC(2026, 11, 1, 8, 0, 58), raw: '', final: 'text 58', text: 'text 58' });
    expect(entries[1]).toMatchObject({ id: 'e57', raw: 'raw 57' });
    const query = fake.requests[0].query;
    expect([query.get('select'), query.get('order'), query.get('limit')]).toEqual(['id,created_at,raw_transcript,final_text', 'created_at.desc', '50']);
  });

  it.each([
    ['an error answer', { status: 500, body: { message: 'boom' } }],
    ['an answer that is not a list', { status: 200, body: { id: 'e1' } }],
  ] as const)('leaves the list as it was after %s', async (_name, override) => {
    fake.overrides.set('GET /rest/v1/dictation_events', override);
    const { cloud } = openPage();
    await cloud.loadHistory();
    expect(page.history).toEqual([]);
  });

  it('skips rows whose time cannot be read and keeps numeric ids as text', async () => {
    fake.tables.dictation_events.push(
      { id: 7, user_id: alice.id, created_at: '2026-12-01T08:00:00.250Z', raw_transcript: 'hi', final_text: 'Hi.' },
      { id: 8, user_id: alice.id, created_at: 'yesterday-ish', raw_transcript: 'x', final_text: 'X.' },
    );
    const { cloud } = openPage();
    await cloud.loadHistory();
    expect(page.history[0]).toEqual([{ id: '7', roundId: '7', at: Date.parse('2026-12-01T08:00:00.250Z'), raw: 'hi', final: 'Hi.', text: 'Hi.' }]);
  });
});

describe('profile refresh', () => {
  const stats = (body: unknown, status = 200) => () => ({ status, body });

  it('reads the consents with their defaults, then the statistics, and opens the tour for a new user', async () => {
    fake.tables.profiles.push({ id: alice.id, consent_training: null, consent_storage: false, consent_audio_eval: null, onboarded_at: null });
    fake.tables.profiles.push({ id: bob.id, consent_training: false, consent_storage: false, consent_audio_eval: true, onboarded_at: null });
    fake.stats = stats({ total_words: 1200, week_words: '340', streak_days: 3, wpm: '12' });
    const { cloud } = openPage();
    expect(cloud.stats.value).toBeNull();
    expect(cloud.consent.value).toEqual({});
    await cloud.refreshProfile();
    // An unanswered opt-in is off: only the user's own history defaults to on.
    expect(cloud.consent.value).toEqual({ training: false, storage: false, audioEval: false });
    expect(page.tourOpens).toBe(1);
    await vi.waitFor(() => expect(cloud.stats.value).toEqual({ totalWords: 1200, weekWords: 340, streakDays: 3, wpm: 12 }), { timeout: 5000, interval: 10 });
    expect(fake.restCalls()).toEqual(['GET /profiles', 'POST /rpc/dictation_stats']);
    // Every refresh opens the tour again until it is finished somewhere.
    await cloud.refreshProfile();
    expect(page.tourOpens).toBe(2);
  });

  it.each([
    ['finished in the cloud', '2026-12-01T10:00:00.000Z', {}],
    ['finished on this device', null, { 'voxlet.onboarded': '1' }],
  ])('leaves the tour closed when it was %s', async (_name, onboardedAt, store) => {
    fake.tables.profiles.push({ id: alice.id, consent_training: true, consent_storage: true, consent_audio_eval: true, onboarded_at: onboardedAt });
    const { cloud } = openPage({ store });
    await cloud.refreshProfile();
    expect(page.tourOpens).toBe(0);
    expect(cloud.consent.value).toEqual({ training: true, storage: true, audioEval: true });
  });

  it.each([
    ['a missing figure and null', { total_words: 5, week_words: null, wpm: null }, { totalWords: 5, weekWords: 0, streakDays: 0, wpm: 0 }],
    ['text that is no number', { total_words: 'many', week_words: true, streak_days: '', wpm: '12.5' }, { totalWords: 0, weekWords: 0, streakDays: 0, wpm: 12.5 }],
  ])('takes %s in the statistics as 0', async (_name, body, expected) => {
    fake.tables.profiles.push({ id: alice.id, onboarded_at: '2026-12-01T10:00:00.000Z' });
    fake.stats = stats(body);
    const { cloud } = openPage();
    await cloud.refreshProfile();
    await vi.waitFor(() => expect(cloud.stats.value).toEqual(expected), { timeout: 5000, interval: 10 });
  });

  it.each([
    ['a list', stats([{ total_words: 9, week_words: 9, streak_days: 9, wpm: 9 }])],
    ['an error', stats({ message: 'function dictation_stats() does not exist' }, 404)],
    ['null', stats(null)],
  ])('keeps the previous statistics when the rpc answers %s', async (_name, answer) => {
    fake.tables.profiles.push({ id: alice.id, onboarded_at: '2026-12-01T10:00:00.000Z' });
    fake.stats = stats({ total_words: 10, week_words: 4, streak_days: 1, wpm: 80 });
    const { cloud } = openPage();
    await cloud.refreshProfile();
    await vi.waitFor(() => expect(cloud.stats.value?.totalWords).toBe(10), { timeout: 5000, interval: 10 });
    fake.stats = answer;
    await cloud.refreshProfile();
    await restCallsReach(fake, 4);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(cloud.stats.value).toEqual({ totalWords: 10, weekWords: 4, streakDays: 1, wpm: 80 });
  });

  it('still reads the statistics without a profile row, and leaves the consents unread', async () => {
    fake.stats = stats({ total_words: 3, week_words: 3, streak_days: 1, wpm: 40 });
    const { cloud } = openPage();
    await cloud.refreshProfile();
    await vi.waitFor(() => expect(cloud.stats.value?.wpm).toBe(40), { timeout: 5000, interval: 10 });
    expect(cloud.consent.value).toEqual({});
    expect(page.tourOpens).toBe(0);
  });

  it('ends quietly when the profile read fails, keeping consents and statistics', async () => {
    fake.tables.profiles.push({ id: alice.id, consent_training: false, consent_storage: false, consent_audio_eval: false, onboarded_at: null });
    const { cloud } = openPage();
    await cloud.refreshProfile();
    fake.overrides.set('GET /rest/v1/profiles', { status: 500, body: { message: 'boom' } });
    await cloud.refreshProfile();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(cloud.consent.value).toEqual({ training: false, storage: false, audioEval: false });
    expect(fake.restCalls().filter((c) => c.includes('rpc'))).toHaveLength(1);
  });

  it('keeps shown consents for columns of unexpected types', async () => {
    fake.tables.profiles.push({ id: alice.id, consent_training: false, consent_storage: false, consent_audio_eval: true, onboarded_at: '2026-12-01T10:00:00.000Z' });
    const { cloud } = openPage();
    await cloud.refreshProfile();
    fake.tables.profiles[0] = { id: alice.id, consent_training: 'yes', consent_storage: 0, consent_audio_eval: null, onboarded_at: '2026-12-01T10:00:00.000Z' };
    await cloud.refreshProfile();
    expect(cloud.consent.value).toEqual({ training: false, storage: false, audioEval: false });
  });
});

describe('profile writes', () => {
  it('sets the consent at once, then updates only that column of the user’s own row', async () => {
    fake.tables.profiles.push({ id: alice.id, consent_training: true, consent_storage: true, consent_audio_eval: false, onboarded_at: null });
    const { cloud } = openPage();
    const update = cloud.updateConsent('consent_audio_eval', true);
    // The profile is not read yet: the other two keep the defaults shown.
    expect(cloud.consent.value).toEqual({ training: false, storage: true, audioEval: true });
    await update;
    const patch = fake.requests.find((r) => r.method === 'PATCH');
    expect(patch?.query.get('id')).toBe(`eq.${alice.id}`);
    expect(patch?.body).toEqual({ consent_audio_eval: true });
    expect(fake.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /auth/v1/user', 'PATCH /rest/v1/profiles']);
    expect(fake.tables.profiles[0].consent_audio_eval).toBe(true);
  });

  it('keeps the new consent when the write fails, and writes nothing without Supabase', async () => {
    fake.overrides.set('PATCH /rest/v1/profiles', { status: 500, body: { message: 'boom' } });
    const { cloud } = openPage();
    await cloud.updateConsent('consent_storage', false);
    expect(cloud.consent.value).toEqual({ training: false, storage: false, audioEval: false });

    fake.requests.length = 0;
    const offline = openPage({ configured: false });
    await offline.cloud.updateConsent('consent_training', true);
    expect(offline.cloud.consent.value).toEqual({ training: true, storage: true, audioEval: false });
    expect(fake.requests).toEqual([]);
  });

  it('without an account the consents are the device’s own: defaults at first, kept across pages', async () => {
    const first = openPage({ configured: false });
    expect(first.cloud.consent.value).toEqual({ training: false, storage: true, audioEval: false });
    await first.cloud.updateConsent('consent_audio_eval', true);
    first.cloud.dispose();
    const again = openPage({ configured: false, store: { 'voxlet.consents': first.store.getItem('voxlet.consents')! } });
    expect(again.cloud.consent.value).toEqual({ training: false, storage: true, audioEval: true });
    // A stored record from elsewhere that is not one gives the defaults.
    expect(openPage({ configured: false, store: { 'voxlet.consents': '[true]' } }).cloud.consent.value)
      .toEqual({ training: false, storage: true, audioEval: false });
  });

  it('refuses a column that is not a consent', async () => {
    const { cloud } = openPage();
    await cloud.updateConsent('onboarded_at' as never, true);
    expect(cloud.consent.value).toEqual({});
    expect(fake.requests).toEqual([]);
  });

  it('records the finished tour with the time in UTC with milliseconds', async () => {
    fake.tables.profiles.push({ id: alice.id, onboarded_at: null });
    const { cloud } = openPage();
    cloud.finishTour();
    await restCallsReach(fake, 1);
    expect(fake.requests[0]).toMatchObject({ method: 'PATCH', body: { onboarded_at: '2026-12-15T05:06:07.089Z' } });
    expect(fake.requests[0].query.get('id')).toBe(`eq.${alice.id}`);
  });
});

describe('a dead network', () => {
  it('leaves every value as it was', { timeout: 30000 }, async () => {
    fake.tables.settings.push({ user_id: alice.id, my_words: 'cloud', snippets: '', replacements: '', language: '', autolearn: true });
    // The full read fails on the schema; the fallback read then loses its connection.
    fake.settingsColumns.delete('watch_corrections');
    const { cloud, clock } = openPage({ store: { 'voxlet.mywords': 'local' } });
    fake.tables.profiles.push({ id: alice.id, consent_training: false, onboarded_at: null });
    await cloud.refreshProfile();
    await vi.waitFor(() => expect(cloud.stats.value).not.toBeNull(), { timeout: 5000, interval: 10 });
    fake.overrides.set('POST /rest/v1/rpc/dictation_stats', 'drop');
    await cloud.refreshProfile();
    fake.overrides.set('GET /rest/v1/settings', (request) => (request.query.get('select')?.includes('watch_corrections') ? undefined : 'drop'));
    fake.overrides.set('GET /rest/v1/profiles', 'drop');
    fake.overrides.set('GET /rest/v1/dictation_events', 'drop');
    // The reads run together, as at page start, so the client's own retries overlap.
    await Promise.all([cloud.pullSettings(), cloud.refreshProfile(), cloud.loadHistory()]);
    expect(prefs.myWords.value).toBe('local');
    expect(clock.pendingCount()).toBe(0);
    expect(page.history).toEqual([]);
    expect(cloud.consent.value).toEqual({ training: false, storage: true, audioEval: false });
    expect(cloud.stats.value).toEqual({ totalWords: 0, weekWords: 0, streakDays: 0, wpm: 0 });
  });
});
