import { describe, expect, test, vi } from 'vitest';
import { languageFromTag, LANGUAGES, Prefs, type KeyValueStore } from '../src/engine/prefs';

function memory(initial: Record<string, string> = {}): KeyValueStore & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
}

test('the language list has 20 rows with auto-detect first', () => {
  expect(LANGUAGES).toHaveLength(20);
  expect(LANGUAGES[0]).toEqual({ code: '', label: 'Auto-detect' });
  expect(LANGUAGES.map((l) => l.code).join(' ')).toBe(' en pt es fr de it nl pl sv tr ru uk ar hi id vi th ja zh');
});

describe('language at page start', () => {
  test.each([
    ['pt-BR', 'pt'], ['zh-TW', 'zh'], ['ca-ES', ''], ['en', 'en'], ['', ''], ['x', ''], [undefined, ''], [42, ''],
    ['PT-BR', ''], ['ptx', 'pt'], ['🙂', ''],
  ])('web view tag %j gives %j', (tag, code) => {
    expect(languageFromTag(tag)).toBe(code);
  });

  test('a derived choice is not written; a stored one, even "", wins over the web view', () => {
    const store = memory();
    const prefs = new Prefs({ store, preferredLanguage: 'pt-BR' });
    expect(prefs.language.value).toBe('pt');
    expect(store.map.has('voxlet.language')).toBe(false);
    prefs.setLanguage('');
    expect(store.map.get('voxlet.language')).toBe('');
    expect(new Prefs({ store, preferredLanguage: 'pt-BR' }).language.value).toBe('');
  });

  test('a stored code outside the list is kept as it is', () => {
    expect(new Prefs({ store: memory({ 'voxlet.language': 'xx' }), preferredLanguage: 'en-US' }).language.value).toBe('xx');
  });
});

describe('switch readings', () => {
  test.each([
    [undefined, true, false, false],
    ['1', true, true, true],
    ['0', false, false, false],
    ['yes', true, false, false],
    ['true', true, false, false],
    ['', true, false, false],
    [' 1', true, false, false],
  ])('stored %j → autolearn %s, watch %s, timing %s', (raw, auto, watching, timed) => {
    const values: Record<string, string> = raw === undefined ? {} : { 'voxlet.autolearn': raw, 'voxlet.watch': raw, 'voxlet.timing': raw };
    const { autolearn, watch, timing } = new Prefs({ store: memory(values) });
    expect([autolearn.value, watch.value, timing.value]).toEqual([auto, watching, timed]);
  });
});

test('the texts start empty and come back exactly as stored', () => {
  const empty = new Prefs({ store: memory() });
  expect([empty.myWords.value, empty.replacements.value, empty.snippets.value]).toEqual(['', '', '']);
  const odd = '  Acme,,\n\n= =\r\n\u0000🙂\n';
  const stored = new Prefs({ store: memory({ 'voxlet.mywords': odd, 'voxlet.snippets': 'a = b' }) });
  expect(stored.myWords.value).toBe(odd);
  expect(stored.snippets.value).toBe('a = b');
});

test('synced setters write at once and schedule a push; pulled values and local-only switches do not push', () => {
  const store = memory();
  const push = vi.fn();
  const hostWatch = vi.fn();
  const { setMyWords, setSnippets, setAutolearn, setLanguage, toggleWatchFromCheckbox, setTiming, setWatch, setOnboarded, watch } =
    new Prefs({ store, schedulePush: push, hostWatch });

  setMyWords('Acme');
  setSnippets('sig = Best');
  setAutolearn(false);
  setLanguage('de');
  toggleWatchFromCheckbox(true);
  expect(push).toHaveBeenCalledTimes(5);
  expect(Object.fromEntries(store.map)).toEqual({
    'voxlet.mywords': 'Acme', 'voxlet.snippets': 'sig = Best', 'voxlet.autolearn': '0', 'voxlet.language': 'de', 'voxlet.watch': '1',
  });

  setMyWords('Cloud', { push: false });
  setTiming(false);
  setWatch(false);
  setOnboarded();
  expect(push).toHaveBeenCalledTimes(5);
  expect(store.map.get('voxlet.mywords')).toBe('Cloud');
  expect(store.map.get('voxlet.timing')).toBe('0');
  // Setting the switch alone leaves the key to its caller.
  expect(store.map.get('voxlet.watch')).toBe('1');
  expect(watch.value).toBe(false);
  // The host hears every change of the switch, pushed or not.
  expect(hostWatch.mock.calls).toEqual([[true], [false]]);
});

test('a store that refuses writes keeps the change in memory and never throws', () => {
  const broken: KeyValueStore = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
  const prefs = new Prefs({ store: broken, preferredLanguage: 'fr-FR' });
  expect(prefs.language.value).toBe('fr');
  expect(() => prefs.setMyWords('Acme')).not.toThrow();
  expect(prefs.myWords.value).toBe('Acme');
  expect(prefs.isOnboarded()).toBe(false);
});

test('the onboarded mark is read afresh each time', () => {
  const store = memory();
  const { isOnboarded } = new Prefs({ store });
  expect(isOnboarded()).toBe(false);
  store.map.set('voxlet.onboarded', '1');
  expect(isOnboarded()).toBe(true);
  store.map.set('voxlet.onboarded', 'true');
  expect(isOnboarded()).toBe(false);
});
