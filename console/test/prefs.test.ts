import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  autolearn, initPrefs, isOnboarded, language, languageFromTag, LANGUAGES, myWords, replacements, setAutolearn, setLanguage,
  setMyWords, setOnboarded, setSnippets, setTiming, snippets, timing, toggleWatchFromCheckbox, watch,
  setWatch, type KeyValueStore,
} from '../src/engine/prefs';

function memory(initial: Record<string, string> = {}): KeyValueStore & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
}

afterEach(() => initPrefs());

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
    initPrefs({ store, preferredLanguage: 'pt-BR' });
    expect(language.value).toBe('pt');
    expect(store.map.has('voxlet.language')).toBe(false);
    setLanguage('');
    expect(store.map.get('voxlet.language')).toBe('');
    initPrefs({ store, preferredLanguage: 'pt-BR' });
    expect(language.value).toBe('');
  });

  test('a stored code outside the list is kept as it is', () => {
    initPrefs({ store: memory({ 'voxlet.language': 'xx' }), preferredLanguage: 'en-US' });
    expect(language.value).toBe('xx');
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
    initPrefs({ store: memory(values) });
    expect([autolearn.value, watch.value, timing.value]).toEqual([auto, watching, timed]);
  });
});

test('the texts start empty and come back exactly as stored', () => {
  initPrefs({ store: memory() });
  expect([myWords.value, replacements.value, snippets.value]).toEqual(['', '', '']);
  const odd = '  Acme,,\n\n= =\r\n\u0000🙂\n';
  initPrefs({ store: memory({ 'voxlet.mywords': odd, 'voxlet.snippets': 'a = b' }) });
  expect(myWords.value).toBe(odd);
  expect(snippets.value).toBe('a = b');
});

test('synced setters write at once and schedule a push; pulled values and local-only switches do not push', () => {
  const store = memory();
  const push = vi.fn();
  const hostWatch = vi.fn();
  initPrefs({ store, schedulePush: push, hostWatch });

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
  initPrefs({ store: broken, preferredLanguage: 'fr-FR' });
  expect(language.value).toBe('fr');
  expect(() => setMyWords('Acme')).not.toThrow();
  expect(myWords.value).toBe('Acme');
  expect(isOnboarded()).toBe(false);
});

test('the onboarded mark is read afresh each time', () => {
  const store = memory();
  initPrefs({ store });
  expect(isOnboarded()).toBe(false);
  store.map.set('voxlet.onboarded', '1');
  expect(isOnboarded()).toBe(true);
  store.map.set('voxlet.onboarded', 'true');
  expect(isOnboarded()).toBe(false);
});
