// Text dictated into the scratchpad goes in at the cursor, set off from the
// words around it like a paste a user would tidy, and is kept as a preference.
import { expect, test } from 'vitest';
import { PREF_KEYS, Prefs } from '../../src/engine/prefs';
import { insertAt, Scratchpad } from '../../src/engine/scratchpad';

test.each([
  ['into an empty page', '', 0, 0, 'Hello.', 'Hello.', 6],
  ['after a word', 'Hi', 2, 2, 'there.', 'Hi there.', 9],
  ['after a space or a new line', 'Hi\n', 3, 3, 'there.', 'Hi\nthere.', 9],
  ['before a word', 'world', 0, 0, 'Hello', 'Hello world', 5],
  ['over a selection', 'one two three', 4, 7, '2', 'one 2 three', 5],
  ['a cursor past the end', 'ab', 10, 10, 'c', 'ab c', 4],
])('%s', (_name, text, start, end, piece, expected, caret) => {
  expect(insertAt(text, start, end, piece)).toEqual({ text: expected, caret });
});

test('the scratchpad takes a dictation only while its text area says it has the focus, and keeps what it holds', () => {
  const stored = new Map<string, string>([[PREF_KEYS.scratchpad, 'Kept from before.']]);
  const prefs = new Prefs({ store: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => { stored.set(k, v); } } });
  expect(prefs.scratchpad.value).toBe('Kept from before.');
  const pad = new Scratchpad(prefs);
  expect(pad.takes()).toBe(false);
  let focused = true;
  const shown: [string, number][] = [];
  const detach = pad.attach({ focused: () => focused, selection: () => ({ start: 4, end: 4 }), show: (t, c) => shown.push([t, c]) });
  expect(pad.takes()).toBe(true);
  pad.insert('dictated');
  expect(stored.get(PREF_KEYS.scratchpad)).toBe('Kept dictated from before.');
  expect(shown).toEqual([['Kept dictated from before.', 13]]);
  focused = false;
  expect(pad.takes()).toBe(false);
  focused = true;
  detach();
  expect(pad.takes()).toBe(false);
  pad.clear();
  expect(stored.get(PREF_KEYS.scratchpad)).toBe('');
});
