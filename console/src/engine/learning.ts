// Learning from corrections: the words a user's correction brought in are
// most often names and terms the transcriber got wrong. Three paths feed them
// back: autolearn (edits made inside the console, learnt after a pause or at
// the next press), the field watch (the host reads back the field dictated
// into; words typed there since are offered as chips) and the correction
// upload (a history row's correction goes to the service).
//
// Nothing here touches the page: the word list, the switches, the last
// insertion, the banners and the clock come in as collaborators.
import { signal, type ReadonlySignal } from '@preact/signals';
import { devLog } from '../log';
import { learningTexts } from '../texts/learning';
import { realTimers, type Timers } from './timers';

/** Words that are never learnt or suggested, compared with a lower-cased token. */
export const STOP_WORDS: ReadonlySet<string> = new Set([
  'the', 'and', 'for', 'with', 'that', 'this', 'from', 'your', 'our', 'their', 'about', 'just', 'really',
  'also', 'very', 'than', 'then', 'them', 'they', 'when', 'what', 'where', 'which', 'because', 'como',
  'para', 'com', 'que', 'uma', 'isso', 'essa', 'esse', 'pelo', 'pela', 'mais', 'muito', 'também',
]);

/** Up to this many words per check or per field read. */
export const MAX_WORDS = 3;
export const AUTOLEARN_DELAY_MS = 4000;
export const BOX_TEXT_MAX_AGE_MS = 600_000;
export const MIN_COVERAGE = 0.6;

// A run of letters, numbers, apostrophes (straight and typographic) and
// hyphens. Marks are not in it, so a word written with combining marks is cut
// at each mark.
const RUN = /[\p{L}\p{N}'’-]+/gu;
const WORD_START = /[\p{L}\p{N}]/u;

/** The word tokens of a text, left to right, in their own case. A token
 *  starts at its run's first letter or number and counts from 3 characters. */
export function tokens(text: string): string[] {
  const out: string[] = [];
  for (const match of String(text ?? '').matchAll(RUN)) {
    const run = match[0];
    const start = run.search(WORD_START);
    if (start < 0) continue;
    const token = run.slice(start);
    // Characters, not UTF-16 units: a letter outside the basic plane counts once.
    if (Array.from(token.slice(0, 6)).length >= 3) out.push(token);
  }
  return out;
}

const lower = (s: string) => s.toLowerCase();

/** Words autolearn asks the word list about in one check: more than it keeps, since the
 *  ordinary ones among them drop out. */
export const MAX_CANDIDATES = 12;

/** Autolearn's pick: the tokens of `edited` that are neither in `base`, nor a
 *  word-list entry, nor a stop word; at most `limit`, in text order, each once. */
export function newWords(edited: string, base: string, entries: readonly string[], limit: number = MAX_WORDS): string[] {
  const known = new Set(tokens(base).map(lower));
  for (const entry of entries) known.add(lower(entry));
  const picked: string[] = [];
  const seen = new Set<string>();
  for (const token of tokens(edited)) {
    const l = lower(token);
    if (known.has(l) || STOP_WORDS.has(l) || seen.has(l)) continue;
    seen.add(l);
    picked.push(token);
    if (picked.length === limit) break;
  }
  return picked;
}

// What may stand between a sentence's end and its next word: spaces, quotes and brackets.
const BEFORE_WORD = /[\s"'“‘«([]*$/u;
const SENTENCE_END = /[.!?…:;]$/u;

/** The lower-cased tokens of `text` written somewhere with a capital letter where a sentence
 *  does not begin (not at the text's or a line's start, nor after . ! ? … : ;): names, as the
 *  user spells them, whether or not a dictionary knows the word. */
export function capitalisedMidSentence(text: string): Set<string> {
  const out = new Set<string>();
  const source = String(text ?? '');
  for (const match of source.matchAll(RUN)) {
    const run = match[0];
    const start = run.search(WORD_START);
    if (start < 0) continue;
    const token = run.slice(start);
    if (!/^\p{Lu}/u.test(token)) continue;
    const before = source.slice(0, (match.index ?? 0) + start);
    const gap = BEFORE_WORD.exec(before)?.[0] ?? '';
    const previous = before.slice(0, before.length - gap.length);
    if (previous === '' || gap.includes('\n') || SENTENCE_END.test(previous)) continue;
    out.add(lower(token));
  }
  return out;
}

/** Words typed into a field since the console inserted `inserted` there.
 *  The inserted text must be found again in the field: its tokens' first and
 *  last occurrences span a window that holds at least 60% of its distinct
 *  tokens. Within that window, the unknown words are the user's. */
export function fieldWatchDifference(
  field: string, inserted: string, entries: readonly string[], dismissed: ReadonlySet<string>,
): string[] {
  const insertedTokens = tokens(inserted);
  if (insertedTokens.length < 3) return [];
  const ins = new Set(insertedTokens.map(lower));
  const fieldTokens = tokens(field);
  const fieldLower = fieldTokens.map(lower);
  const first = fieldLower.findIndex((t) => ins.has(t));
  let last = -1;
  for (let i = fieldLower.length - 1; i >= 0; i--) if (ins.has(fieldLower[i])) { last = i; break; }
  if (first < 0 || last <= first) return [];
  const windowLower = fieldLower.slice(first, last + 1);
  const covered = new Set(windowLower.filter((t) => ins.has(t)));
  if (covered.size / ins.size < MIN_COVERAGE) return [];
  const listed = new Set(entries.map(lower));
  const picked: string[] = [];
  const seen = new Set<string>();
  for (let i = first; i <= last; i++) {
    const l = fieldLower[i];
    if (ins.has(l) || listed.has(l) || STOP_WORDS.has(l) || dismissed.has(l) || seen.has(l)) continue;
    seen.add(l);
    picked.push(fieldTokens[i]);
    if (picked.length === MAX_WORDS) break;
  }
  return picked;
}

export interface LearningDeps {
  autolearn: ReadonlySignal<boolean>;
  watch: ReadonlySignal<boolean>;
  /** The word list as typed and its entries' setter (the whole list, one entry per line). */
  wordList(): readonly string[];
  setWordList(text: string): void;
  /** The console's written text (the round controller's). */
  writtenText: ReadonlySignal<string>;
  /** The round controller's last insertion and the current press's context. */
  lastInsertion: ReadonlySignal<{ text: string; at: number; ctx: string }>;
  context: ReadonlySignal<string>;
  showNotice(text: string): void;
  now(): number;
  timers?: Timers;
  /** Which of the words an English word list holds, lower-cased; null when no list can be
   *  asked (then every new word is learnt). Without it, every new word is learnt. */
  knownWords?(words: readonly string[]): Promise<ReadonlySet<string> | null>;
}

export class Learning {
  /** At most three words found in a watched field, in the case they were found. */
  readonly suggestions = signal<readonly string[]>([]);
  /** Lower-cased words offered and then accepted or dismissed; memory only. */
  readonly dismissed = new Set<string>();
  /** The written text as the program last set it. */
  private baseline = '';
  /** The base for the written text while it holds an edit of the newest row
   *  that began when the baseline did not hold that row's text; see beginNewestEdit. */
  private newestBase: string | null = null;
  private writtenTimer: unknown = null;
  private rowTimer: unknown = null;
  private readonly stopWatching: () => void;
  private readonly d: LearningDeps;
  private readonly timers: Timers;

  constructor(deps: LearningDeps) {
    this.d = deps;
    this.timers = deps.timers ?? realTimers;
    // Every change of the written text, the program's too, restarts its delay.
    let first = true;
    this.stopWatching = deps.writtenText.subscribe(() => {
      if (first) { first = false; return; }
      this.restartWrittenDelay();
    });
  }

  dispose(): void {
    this.stopWatching();
    if (this.writtenTimer !== null) this.timers.clear(this.writtenTimer);
    if (this.rowTimer !== null) this.timers.clear(this.rowTimer);
    this.writtenTimer = this.rowTimer = null;
  }

  /** The program set the written text (round, command, undo, history action). */
  setBaseline(text: string): void {
    this.baseline = text;
    this.newestBase = null;
  }

  get learningBaseline(): string {
    return this.baseline;
  }

  /**
   * The user starts editing the newest history row, whose shown text is
   * `rowText` and whose round produced `rowFinal`.
   *
   * The baseline holds what the program last wrote; at console start (rows
   * loaded from the cloud) or after the onboarding cleared the written text,
   * it is empty or stale while the newest row is shown, and compared with it
   * every word of the row would count as new. Our choice: in that state the
   * row is compared with its own `final` together with the baseline. `final`
   * is the program's text for that round, so a word missing from both was
   * typed by the user and nothing the program wrote is ever learnt. When the
   * baseline does hold the row's text (the usual case after a round), it
   * stays the base, as for any edit of the written text.
   */
  beginNewestEdit(rowText: string, rowFinal: string): void {
    if (this.newestBase !== null || this.baseline === rowText) return;
    this.newestBase = `${this.baseline}\n${rowFinal}`;
  }

  /** The autolearn check on the written text: at a press, and 4 s after its last change. */
  checkWritten(): Promise<string[]> {
    return this.check(this.d.writtenText.value, this.newestBase ?? this.baseline);
  }

  /** A keystroke in an older row's edit box: one shared delay, so only the row typed in last is checked. */
  rowEdited(rowText: () => string, rowFinal: string): void {
    if (this.rowTimer !== null) this.timers.clear(this.rowTimer);
    this.rowTimer = this.timers.set(() => {
      this.rowTimer = null;
      this.check(rowText(), rowFinal).catch((error: unknown) => devLog.detail('learning: the row check', error));
    }, AUTOLEARN_DELAY_MS);
  }

  /** Adds up to three new words of `edited` to the word list; "Learned: …". A word the English
   *  word list knows ("said", "ill") is left out unless it was written with a capital
   *  mid-sentence (a name); a word the list holds already, in any case, is never added again.
   *  Without a word list to ask, the work is done at once, before the first await. */
  async check(edited: string, base: string): Promise<string[]> {
    if (!this.d.autolearn.value) return [];
    const candidates = newWords(edited, base, this.d.wordList(), MAX_CANDIDATES);
    if (candidates.length === 0) return [];
    let kept = candidates;
    if (this.d.knownWords) {
      const known = await this.d.knownWords(candidates).catch(() => null);
      if (known) {
        const names = capitalisedMidSentence(edited);
        kept = candidates.filter((w) => !known.has(lower(w)) || names.has(lower(w)));
      }
    }
    // Read again: the list may have changed while the word list was asked.
    const entries = this.d.wordList();
    const listed = new Set(entries.map(lower));
    const words = kept.filter((w) => !listed.has(lower(w))).slice(0, MAX_WORDS);
    if (words.length === 0) return [];
    this.d.setWordList([...entries, ...words].join('\n'));
    this.d.showNotice(learningTexts.learned + words.join(', '));
    return words;
  }

  /** The host read the focused field at a press (only while its watch is on). */
  boxText(payload: unknown): void {
    if (!this.d.watch.value) return;
    const field = typeof payload === 'string' ? payload : '';
    const last = this.d.lastInsertion.value;
    if (last.text === '' || this.d.now() - last.at > BOX_TEXT_MAX_AGE_MS) return;
    if (last.ctx !== this.d.context.value) return;
    const found = fieldWatchDifference(field, last.text, this.d.wordList(), this.dismissed);
    if (found.length === 0) return;
    const next = [...this.suggestions.value];
    for (const word of found) if (!next.includes(word)) next.push(word);
    this.suggestions.value = next.slice(0, MAX_WORDS);
  }

  /** "+ word": into the word list unless listed already; never offered again. */
  accept(word: string): void {
    this.forget(word);
    const entries = this.d.wordList();
    if (entries.some((e) => lower(e) === lower(word))) return;
    this.d.setWordList([...entries, word].join('\n'));
    this.d.showNotice(learningTexts.saved + word);
  }

  /** "×": never offered again while the console runs. */
  dismiss(word: string): void {
    this.forget(word);
  }

  private forget(word: string): void {
    this.dismissed.add(lower(word));
    this.suggestions.value = this.suggestions.value.filter((w) => w !== word);
  }

  private restartWrittenDelay(): void {
    if (this.writtenTimer !== null) this.timers.clear(this.writtenTimer);
    this.writtenTimer = this.timers.set(() => {
      this.writtenTimer = null;
      this.checkWritten().catch((error: unknown) => devLog.detail('learning: the written-text check', error));
    }, AUTOLEARN_DELAY_MS);
  }
}
