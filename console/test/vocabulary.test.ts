import { beforeEach, describe, expect, test } from 'vitest';
import {
  appendWord, expandSnippet, isVocabularyEcho, matchSaveWord, pairList, saveWordCommand, vocabularyFields, wordListEntries,
} from '../src/engine/vocabulary';
import { Prefs, type KeyValueStore } from '../src/engine/prefs';

function memory(initial: Record<string, string> = {}): KeyValueStore & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
}

describe('word-list entries', () => {
  test.each([
    ['Acme, Foo\n\n  Bar  ', ['Acme', 'Foo', 'Bar']],
    ['', []],
    [' ,\n , ,\n', []],
    ['New York, São Paulo', ['New York', 'São Paulo']],
    ['Acme\nAcme', ['Acme', 'Acme']],
    ['a\r\nb', ['a', 'b']],
  ])('%j', (text, entries) => {
    expect(wordListEntries(text)).toEqual(entries);
  });
});

describe('pair list', () => {
  test.each([
    ['a = b = c', [{ trigger: 'a', expansion: 'b = c' }]],
    ['==b', [{ trigger: '=', expansion: 'b' }]],
    ['a =', []],
    ['x =   ', [{ trigger: 'x', expansion: '' }]],
    ['=', []],
    ['=b', []],
    [' = ', [{ trigger: '', expansion: '' }]],
    ['no sign here', []],
    ['btw = by the way\n\ngarbage\ntarifasso = tarifaço', [
      { trigger: 'btw', expansion: 'by the way' }, { trigger: 'tarifasso', expansion: 'tarifaço' }]],
    ['a = 1\na = 2', [{ trigger: 'a', expansion: '1' }, { trigger: 'a', expansion: '2' }]],
    // A pasted Windows line ending must not turn "a =" into a pair with an empty side.
    ['a =\r\nb = c\r\n', [{ trigger: 'b', expansion: 'c' }]],
  ])('%j', (text, pairs) => {
    expect(pairList(text)).toEqual(pairs);
  });

  test('thousands of odd lines parse without trouble', () => {
    const lines: string[] = [];
    for (let i = 0; i < 5000; i++) lines.push(i % 3 === 0 ? '=' : i % 3 === 1 ? `w${i} = 🙂\u0301${i}` : '\u200b=\ud800');
    const pairs = pairList(lines.join('\n'));
    expect(pairs.length).toBe(3333);
    expect(pairs[0]).toEqual({ trigger: 'w1', expansion: '🙂\u03011' });
  });
});

describe('snippet expansion', () => {
  test.each([
    ['Sig.', 'sig = Best regards', 'Best regards'],
    ['SIG!?', 'sig = Best regards', 'Best regards'],
    ['my sig', 'sig = Best regards', 'my sig'],
    ['sig', 'sig = first\nsig = second', 'first'],
    ['sig', 'Sig. = Best regards', 'Best regards'],
    ['calendar', 'sig = x', 'calendar'],
    ['empty', 'empty =  ', ''],
    ['İstanbul', 'i̇stanbul = city', 'city'],
    ['', 'sig = x', ''],
  ])('%j with %j gives %j', (text, snippetText, expected) => {
    expect(expandSnippet(text, snippetText)).toBe(expected);
  });
});

describe('vocabulary echo guard', () => {
  test.each([
    ['Acme, Foo.', 1200, 'Acme\nFoo', true],
    ['Acme, Foo.', 3000, 'Acme\nFoo', false],
    ['Acme, Foo.', 1200, '', false],
    ['', 500, 'Acme', false],
    ['Acme Foo Bar', 3000, 'Acme\nFoo\nBar', true],
    ['Acme and Foo', 1000, 'Acme\nFoo', false],
    ['New York', 1000, 'New York', true],
    ['"Acme" ¿Foo? `Bar`', 3000, 'Acme, Foo, Bar', true],
    ['Acme-Foo', 1000, 'Acme\nFoo', false],
  ])('%j after %d ms with %j → discard %s', (transcript, ms, list, discard) => {
    expect(isVocabularyEcho(transcript, ms, list)).toBe(discard);
  });
});

describe('save-word command', () => {
  test.each([
    ['Save the word Acme.', 'Acme'],
    ['adicionar a palavra Lisboa', 'Lisboa'],
    ['  ADD word Foo Bar!', 'Foo Bar'],
    ['guarda palavra Zé…', 'Zé'],
    ['save the word ...', null],
    ['save word', null],
    ['save word   ', null],
    ['please save the word Acme', null],
    ['saved the word Acme', null],
    ['save the word Acme. ', 'Acme'],
  ])('%j → %j', (transcript, word) => {
    expect(matchSaveWord(transcript)).toBe(word);
  });

  test.each([
    ['', 'Acme', 'Acme'],
    ['Foo', 'Acme', 'Foo\nAcme'],
    ['Foo\n', 'Acme', 'Foo\nAcme'],
    ['Foo\n\n', 'Acme', 'Foo\n\nAcme'],
    ['Foo, ACME', 'Acme', 'Foo, ACME'],
    ['  Foo ,bar', 'Baz', '  Foo ,bar\nBaz'],
  ])('appending to %j', (text, word, result) => {
    expect(appendWord(text, word)).toBe(result);
  });

  let prefs: Prefs;
  beforeEach(() => {
    prefs = new Prefs({ store: memory() });
  });

  test.each([
    ['a new word is added as said', '', 'Save the word Acme.', { word: 'Acme', added: true }, 'Acme'],
    ['a word listed in another case is not added again', 'Dashwood', 'save the word dashwood', { word: 'Dashwood', added: false }, 'Dashwood'],
    ['a listed entry among others, in upper case', 'Foo, ACME', 'save the word Acme', { word: 'ACME', added: false }, 'Foo, ACME'],
    ['ordinary dictation is no command', 'Acme', 'save the word ...', null, 'Acme'],
  ])('%s', (_name, listed, said, answer, after) => {
    prefs.myWords.value = listed;
    expect(saveWordCommand(said, prefs)).toEqual(answer);
    expect(prefs.myWords.value).toBe(after);
  });
});

test('clean-up request fields come from the texts as they stand', () => {
  expect(vocabularyFields('Acme, Foo', 'btw = by the way\nnonsense\na = b = c')).toEqual({
    vocabulary: ['Acme', 'Foo'],
    replacements: [{ from: 'btw', to: 'by the way' }, { from: 'a', to: 'b = c' }],
  });
  expect(vocabularyFields('', '')).toEqual({ vocabulary: [], replacements: [] });
});
