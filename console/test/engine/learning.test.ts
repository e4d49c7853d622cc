// Learning from corrections: the word token, autolearn's pick, the field-watch
// difference and the model around them (delays, box-text, chips).
import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { capitalisedMidSentence, fieldWatchDifference, Learning, newWords, tokens } from '../../src/engine/learning';
import { FakeClock } from '../fakes/round-fakes';

describe('word tokens', () => {
  test.each([
    ['plain words and short ones', 'We met Joana at the cafe', ['met', 'Joana', 'the', 'cafe']],
    ['straight and typographic apostrophes stay inside', "don't O’Brien's it's", ["don't", 'O’Brien’s'.replace('’s', "'s"), "it's"]],
    ['a run starts at its first letter or number', "'quoted' -dash --x-ray", ["quoted'", 'dash', 'x-ray']],
    ['hyphens join', 'state-of-the-art e-mail', ['state-of-the-art', 'e-mail']],
    ['combining marks cut a word', 'Jose\u0301phine cafe\u0301s', ['Jose', 'phine', 'cafe']],
    ['precomposed letters are letters', 'José Müller naïve', ['José', 'Müller', 'naïve']],
    ['digits alone are tokens from three', '42 123 2025-12-31', ['123', '2025-12-31']],
    ['other scripts and astral letters', 'Привет 東京都 𝒜𝒷 𝒜𝒷𝒸', ['Привет', '東京都', '𝒜𝒷𝒸']],
    ['punctuation, emoji and nothing', '… 🙂🙂🙂 ,,, ', []],
  ])('%s', (_name, text, expected) => {
    expect(tokens(text)).toEqual(expected);
  });
});

describe('autolearn pick', () => {
  test.each([
    ['the worked example', 'We met Johanna', 'We met Joana', [], ['Johanna']],
    ['five new words give the first three in text order', 'Alpha Bravo Charlie Delta Echo', '', [], ['Alpha', 'Bravo', 'Charlie']],
    ['stop words and two-letter words are never learnt', 'We really met Xi at the Zurich', 'We met', [], ['Zurich']],
    ['a number of three digits or more is learnt', 'Room 404 on 12', 'Room on', [], ['404']],
    ['word-list entries count as known, whole and lower-cased', 'Call Anya Taylor-Joy today', 'Call today', ['ANYA', 'taylor-joy'], []],
    ['case-insensitive once', 'Zeebrugge zeebrugge ZEEBRUGGE', '', [], ['Zeebrugge']],
    ['base words are known ignoring case', 'JOANA smiled', 'joana', [], ['smiled']],
  ])('%s', (_name, edited, base, entries, expected) => {
    expect(newWords(edited, base, entries)).toEqual(expected);
  });
});

describe('field-watch difference', () => {
  const inserted = 'Meet Joana at the cafe tomorrow';
  test.each([
    // I = meet, joana, the, cafe, tomorrow; the window is the whole field; coverage 4/5.
    ['the worked example', 'Meet Johanna at the cafe tomorrow', inserted, [], [], ['Johanna']],
    ['fewer than 3 inserted tokens', 'Hi Bobby and Bob', 'Hi Bob', [], [], []],
    ['one shared position', 'Johanna wrote: tomorrow', inserted, [], [], []],
    // Only meet and tomorrow (2/5 = 0.4) survive.
    ['coverage under 0.6', 'Meet Johanna somewhere else tomorrow', inserted, [], [], []],
    ['words outside the window are not the edit', 'Earlier Stuff. Meet Johanna at the cafe tomorrow. Later Stuff', inserted, [], [], ['Johanna']],
    ['listed, stop and dismissed words are skipped', 'Meet Johanna Lisbeth really at the Ritz cafe tomorrow', inserted, ['lisbeth'], ['ritz'], ['Johanna']],
    ['at most three, each once', 'Meet Ana Bea Cid Ana Dee at the cafe tomorrow', inserted, [], [], ['Ana', 'Bea', 'Cid']],
    ['an empty field', '', inserted, [], [], []],
  ])('%s', (_name, field, ins, entries, dismissed, expected) => {
    expect(fieldWatchDifference(field, ins, entries, new Set(dismissed))).toEqual(expected);
  });
});

function setup(options: { autolearn?: boolean; watch?: boolean; words?: string; knownWords?: (words: readonly string[]) => Promise<ReadonlySet<string> | null> } = {}) {
  const clock = new FakeClock();
  const autolearn = signal(options.autolearn ?? true);
  const watch = signal(options.watch ?? true);
  const words = signal(options.words ?? '');
  const written = signal('');
  const lastInsertion = signal({ text: '', at: 0, ctx: '' });
  const context = signal('');
  const notices: string[] = [];
  const learning = new Learning({
    autolearn, watch,
    wordList: () => words.value.split(/[\n,]/).map((w) => w.trim()).filter(Boolean),
    setWordList: (text) => { words.value = text; },
    writtenText: written, lastInsertion, context,
    showNotice: (text) => notices.push(text),
    now: clock.now,
    timers: { set: clock.setTimeout, clear: clock.clearTimeout },
    ...(options.knownWords && { knownWords: options.knownWords }),
  });
  /** The program writes text, as a round does. */
  const programWrites = (text: string) => { written.value = text; learning.setBaseline(text); };
  return { clock, autolearn, watch, words, written, lastInsertion, context, notices, learning, programWrites };
}

describe('autolearn', () => {
  test('an edit of the written text is learnt 4 s after its last change, one entry per line', () => {
    const s = setup({ words: 'Anya, Zeebrugge' });
    s.programWrites('We met Joana');
    s.written.value = 'We met Johann';
    s.clock.advance(3000);
    s.written.value = 'We met Johanna';
    s.clock.advance(3999);
    expect(s.notices).toEqual([]);
    s.clock.advance(1);
    expect(s.words.value).toBe('Anya\nZeebrugge\nJohanna');
    expect(s.notices).toEqual(['Learned: Johanna']);
    // The learnt word is now listed: a press checks again and learns nothing more.
    s.learning.checkWritten();
    expect(s.notices).toHaveLength(1);
  });

  test('the program writing text learns nothing from it', () => {
    const s = setup();
    s.programWrites('Quarterly numbers for Zanzibar');
    s.clock.advance(5000);
    expect(s.words.value).toBe('');
  });

  test('with autolearn off nothing is learnt, yet suggestions still come', () => {
    const s = setup({ autolearn: false });
    s.programWrites('We met Joana');
    s.written.value = 'We met Johanna';
    s.clock.advance(5000);
    s.learning.checkWritten();
    expect(s.words.value).toBe('');
    s.lastInsertion.value = { text: 'Meet Joana at the cafe tomorrow', at: s.clock.now(), ctx: 'Text Editor' };
    s.context.value = 'Text Editor';
    s.learning.boxText('Meet Johanna at the cafe tomorrow');
    expect(s.learning.suggestions.value).toEqual(['Johanna']);
  });

  test('older rows share one delay: only the row typed in last is checked', () => {
    const s = setup();
    s.learning.rowEdited(() => 'First Kowalski', 'First Kowalsky');
    s.clock.advance(2000);
    s.learning.rowEdited(() => 'Second Nakamura', 'Second Nakamora');
    s.clock.advance(4000);
    expect(s.words.value).toBe('Nakamura');
  });

  test('the newest row loaded without a baseline is compared with its own final', () => {
    const s = setup();
    // Console start: the row came from the cloud, nothing was written by the program.
    s.learning.beginNewestEdit('Send the Kafka report to Marta', 'Send the Kafka report to Marta');
    s.written.value = 'Send the Kafka report to Martha';
    s.clock.advance(4000);
    expect(s.words.value).toBe('Martha');
    // The program writing again ends that: its own baseline is the base once more.
    s.programWrites('Fresh text');
    s.written.value = 'Fresh text Quincy';
    s.clock.advance(4000);
    expect(s.words.value).toBe('Martha\nQuincy');
  });
});

describe('names written with a capital mid-sentence', () => {
  test.each([
    ['mid-sentence capitals only', 'We flew to Boston with Ana. Then home', ['boston', 'ana']],
    ['after a sentence end, a colon or a line start', 'Done! Boston: Paris\nLisbon and "Rome"; Oslo', ['rome']],
    ['quotes and brackets before the word do not start a sentence', 'see (Porto) and “Faro”', ['porto', 'faro']],
    ['the text start', 'Boston calling', []],
    ['lower case', 'we met joana', []],
  ])('%s', (_name, text, expected) => {
    expect([...capitalisedMidSentence(text)]).toEqual(expected);
  });
});

describe('autolearn with the English word list', () => {
  // A word list that knows a handful of ordinary words (and one city).
  const list = new Set(['ill', 'disposed', 'said', 'she', 'was', 'boston', 'flights', 'today']);
  const asked: string[][] = [];
  const knownWords = async (words: readonly string[]) => { asked.push([...words]); return new Set(words.map((w) => w.toLowerCase()).filter((w) => list.has(w))); };

  test.each([
    ['ordinary words stay out, a name goes in', 'Mr Dashwood was ill disposed, she said', '', '', ['Dashwood']],
    ['a known word written with a capital mid-sentence is a name', 'We flew to Boston today', 'We flew to', '', ['Boston']],
    ['the same word opening a sentence is not', 'Boston flights today', '', '', []],
    ['a word My Words has, in any case, is never added again', 'We met dashwood and Kowalski', 'We met and', 'Dashwood', ['Kowalski']],
  ])('%s', async (_name, edited, base, words, learnt) => {
    const s = setup({ words, knownWords });
    expect(await s.learning.check(edited, base)).toEqual(learnt);
    expect(s.words.value).toBe([words, ...learnt].filter(Boolean).join('\n'));
    expect(s.notices).toEqual(learnt.length ? [`Learned: ${learnt.join(', ')}`] : []);
  });

  test('only the new words are asked about, at most twelve', async () => {
    asked.length = 0;
    const s = setup({ words: 'Anya', knownWords });
    await s.learning.check(Array.from({ length: 20 }, (_, i) => `Word${i}x`).join(' ') + ' Anya', '');
    expect(asked).toEqual([Array.from({ length: 12 }, (_, i) => `Word${i}x`)]);
  });

  test.each([
    ['no list at the service', () => Promise.resolve(null)],
    ['no answer at all', () => Promise.reject(new Error('offline'))],
  ])('%s: every new word is learnt, as without the list', async (_name, answer) => {
    const s = setup({ knownWords: answer });
    expect(await s.learning.check('Mr Dashwood was ill', '')).toEqual(['Dashwood', 'was', 'ill']);
  });

  test('a word typed into My Words while the list was asked is not added twice', async () => {
    let release: (known: ReadonlySet<string>) => void = () => {};
    const s = setup({ knownWords: () => new Promise((ok) => { release = ok; }) });
    const checking = s.learning.check('We met Kowalski', 'We met');
    s.words.value = 'kowalski';
    release(new Set());
    expect(await checking).toEqual([]);
    expect(s.words.value).toBe('kowalski');
  });
});

describe('box-text and chips', () => {
  function watched(options: Parameters<typeof setup>[0] = {}) {
    const s = setup(options);
    s.lastInsertion.value = { text: 'Meet Joana at the cafe tomorrow', at: s.clock.now(), ctx: 'Text Editor' };
    s.context.value = 'Text Editor';
    return s;
  }

  test.each([
    ['watch off', { watch: false }, 0, 'Text Editor', []],
    ['more than 10 minutes later', {}, 600_001, 'Text Editor', []],
    ['exactly 10 minutes later', {}, 600_000, 'Text Editor', ['Johanna']],
    ['another context', {}, 0, 'Terminal', []],
  ])('%s', (_name, options, later, ctx, expected) => {
    const s = watched(options);
    s.clock.advance(later);
    s.context.value = ctx;
    s.learning.boxText('Meet Johanna at the cafe tomorrow');
    expect(s.learning.suggestions.value).toEqual(expected);
  });

  test('"+ " adds with the notice, "×" dismisses; neither word is offered again', () => {
    const s = watched({ words: 'Anya' });
    s.learning.boxText('Meet Johanna Pia at the cafe tomorrow');
    expect(s.learning.suggestions.value).toEqual(['Johanna', 'Pia']);
    s.learning.accept('Johanna');
    expect(s.words.value).toBe('Anya\nJohanna');
    expect(s.notices).toEqual(['Saved to My Words: Johanna']);
    s.learning.dismiss('Pia');
    expect(s.learning.suggestions.value).toEqual([]);
    s.words.value = 'Anya';
    s.learning.boxText('Meet Johanna Pia at the cafe tomorrow');
    expect(s.learning.suggestions.value).toEqual([]);
  });

  test('a word typed into the list since disappears on "+ " without a notice', () => {
    const s = watched();
    s.learning.boxText('Meet Johanna at the cafe tomorrow');
    s.words.value = 'johanna';
    s.learning.accept('Johanna');
    expect([s.words.value, s.notices, s.learning.suggestions.value]).toEqual(['johanna', [], []]);
  });

  test('suggestions keep the first three across reads', () => {
    const s = watched();
    s.learning.boxText('Meet Ana Bea at the cafe tomorrow');
    s.learning.boxText('Meet Bea Cid Dee at the cafe tomorrow');
    expect(s.learning.suggestions.value).toEqual(['Ana', 'Bea', 'Cid']);
  });

  test('floods and odd payloads from a chatty application never throw', () => {
    const s = watched();
    const huge = 'Meet Joana at the cafe tomorrow '.repeat(20_000) + ' Zyx\u0000\uD800 \u202E';
    for (const payload of [null, undefined, 42, {}, ['x'], '', huge, '\uFFFF'.repeat(1000)]) s.learning.boxText(payload);
    for (let i = 0; i < 2000; i++) s.learning.boxText(`Meet Joana W${i}x at the cafe tomorrow`);
    expect(s.learning.suggestions.value).toHaveLength(3);
    // Nothing reaches the word list without a click.
    expect(s.words.value).toBe('');
  });
});
