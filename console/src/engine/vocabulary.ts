// The user's three vocabularies: the word list ("My words"), replacements and
// snippets. Each is kept as the exact text the user typed (in prefs); entries
// and pairs are derived from the current text every time they are needed, so
// an edit reaches the very next use.
import type { Prefs } from './prefs';

export interface Pair { trigger: string; expansion: string }

/** Word-list entries: split at line breaks and commas, trimmed, empties dropped.
 *  Order and duplicates are kept. */
export function wordListEntries(text: string): string[] {
  const entries: string[] = [];
  for (const piece of String(text ?? '').split(/[\n,]/)) {
    const entry = piece.trim();
    if (entry) entries.push(entry);
  }
  return entries;
}

/** Cuts one line at the first "=" that has at least one character before it
 *  and at least one after it; any other line yields nothing. */
function parsePairLine(line: string): Pair | null {
  for (let i = 1; i < line.length - 1; i++) {
    if (line[i] === '=') return { trigger: line.slice(0, i).trim(), expansion: line.slice(i + 1).trim() };
  }
  return null;
}

/** Pairs of a replacements or snippets text, in line order. A Windows line
 *  ending counts as one break, so a pasted "a =\r\n" stays a skipped line. */
export function pairList(text: string): Pair[] {
  const pairs: Pair[] = [];
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const pair = parsePairLine(line);
    if (pair) pairs.push(pair);
  }
  return pairs;
}

const TRAILING_PUNCTUATION = /[.,!?…;:]+$/u;

/** Lower-case (locale-independent), drop one trailing punctuation run, trim. */
function normaliseForSnippet(s: string): string {
  return s.toLowerCase().replace(TRAILING_PUNCTUATION, '').trim();
}

/** Replaces a text that is exactly a snippet trigger (ignoring case and
 *  trailing punctuation) by that snippet's expansion; first line wins. */
export function expandSnippet(text: string, snippetsText: string): string {
  const wanted = normaliseForSnippet(text);
  for (const pair of pairList(snippetsText)) {
    if (normaliseForSnippet(pair.trigger) === wanted) return pair.expansion;
  }
  return text;
}

const SPOKEN_PUNCTUATION = /[.,;:!?¿¡"'`]/gu;

/** True when a take is most likely the transcriber echoing the word list
 *  back from near silence: every spoken word is a listed word, and the take
 *  was short or named three or more entries. */
export function isVocabularyEcho(transcript: string, durationMs: number, wordListText: string): boolean {
  const entries = wordListEntries(wordListText);
  const listWords = new Set<string>();
  for (const entry of entries) for (const w of entry.toLowerCase().split(/\s+/u)) if (w) listWords.add(w);
  const lower = String(transcript ?? '').toLowerCase();
  const spoken = lower.replace(SPOKEN_PUNCTUATION, '').split(/\s+/u).filter(Boolean);
  const allListed = listWords.size > 0 && spoken.length > 0 && spoken.every((w) => listWords.has(w));
  if (!allListed) return false;
  const hits = entries.filter((entry) => lower.includes(entry.toLowerCase())).length;
  return durationMs < 1500 || hits >= 3;
}

const SAVE_WORD = /^\s*(?:save|add|salva|salvar|adiciona|adicionar|guarda|guardar)\s+(?:(?:the|a)\s+)?(?:word|palavra)\s+(.+)$/isu;

/** The word of a "save the word X" sentence, or null when the transcript is
 *  not one (or names nothing once its trailing punctuation is gone). */
export function matchSaveWord(transcript: string): string | null {
  const match = SAVE_WORD.exec(String(transcript ?? ''));
  if (!match) return null;
  const word = match[1].trimEnd().replace(TRAILING_PUNCTUATION, '').trim();
  return word || null;
}

/** The word-list text with the word appended on a line of its own, or the
 *  same text when an entry already equals it ignoring case. Everything the
 *  user wrote stays as it was. */
export function appendWord(text: string, word: string): string {
  const lower = word.toLowerCase();
  if (wordListEntries(text).some((e) => e.toLowerCase() === lower)) return text;
  if (text === '') return word;
  return (text.endsWith('\n') ? text.slice(0, -1) : text) + '\n' + word;
}

/** Runs the save-word command on a raw transcript: the word as the list holds it and whether
 *  it was added now (a word listed already, in any case, is not added again), or null when the
 *  transcript is no such command. The round says which in its notice. */
export function saveWordCommand(transcript: string, prefs: Pick<Prefs, 'myWords' | 'setMyWords'>): { word: string; added: boolean } | null {
  const word = matchSaveWord(transcript);
  if (word === null) return null;
  const current = prefs.myWords.value;
  const listed = wordListEntries(current).find((e) => e.toLowerCase() === word.toLowerCase());
  if (listed !== undefined) return { word: listed, added: false };
  prefs.setMyWords(appendWord(current, word));
  return { word, added: true };
}

export interface VocabularyFields {
  vocabulary: string[];
  replacements: { from: string; to: string }[];
}

/** The vocabulary part of every clean-up request body, from the word list's and the
 *  replacements' texts. */
export function vocabularyFields(wordListText: string, replacementsText: string): VocabularyFields {
  return {
    vocabulary: wordListEntries(wordListText),
    replacements: pairList(replacementsText).map((p) => ({ from: p.trigger, to: p.expansion })),
  };
}
