// The console's list of recent rounds, newest first. The round controller
// prepends one entry per dictated round; the cloud load replaces the list at
// sign-in, or the local service's load at start without an account. The list
// lives in page memory only: the service keeps the rounds.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { historyTexts } from '../texts/dictation';

export interface HistoryEntry {
  /** The stored round's identifier when the entry came from the cloud. */
  id?: string;
  /** The service's id of the round; every later request about the round sends it. */
  roundId?: string;
  /** The user's own text from before a retry, kept as its own step so "Undo AI edit" brings it back. */
  userText?: string;
  /** Epoch milliseconds; together with `final` it names the round in every request. */
  at: number;
  /** The transcript; empty when the service did not store it. */
  raw: string;
  /** The text the round produced. */
  final: string;
  /** The text as shown and as the user last edited it. */
  text: string;
}

/** How many dictated rounds the page keeps. */
export const HISTORY_LIMIT = 100;

export class History {
  readonly entries = signal<readonly HistoryEntry[]>([]);
  /** Clean-up text received so far for the round in flight. */
  readonly liveText = signal('');
  /** Whether the engine is transcribing or cleaning; the clean-up text shows only then. */
  readonly busy = signal(false);
  /** Why the stored rounds are not shown (the service did not answer), or null. */
  readonly notLoaded = signal<string | null>(null);
  /** Rounds the console keeps until the service can store them. */
  readonly waiting = signal(0);
  /** The words heard so far of the take being recorded, while the service streams them. */
  readonly preview = signal('');

  /** The live row's text, or null when there is no live row. */
  readonly liveRow: ReadonlySignal<string | null> = computed(() =>
    this.busy.value && this.liveText.value !== '' ? this.liveText.value
      : this.preview.value !== '' ? this.preview.value : null);

  readonly isEmpty: ReadonlySignal<boolean> = computed(() =>
    this.entries.value.length === 0 && this.liveRow.value === null);

  /** The line that says how many rounds wait to be saved, or null when none do. */
  readonly waitingLine: ReadonlySignal<string | null> = computed(() =>
    this.waiting.value > 0 ? historyTexts.waiting(this.waiting.value) : null);

  /** Adds a dictated round on top and keeps the newest HISTORY_LIMIT. */
  prepend(entry: HistoryEntry): void {
    this.entries.value = [entry, ...this.entries.value].slice(0, HISTORY_LIMIT);
  }

  /** Sets the displayed text of the newest entry (edit commands and undo act on it). */
  setNewestText(text: string): void {
    const [newest, ...rest] = this.entries.value;
    if (!newest) return;
    this.entries.value = [{ ...newest, text }, ...rest];
  }

  /** Replaces the whole list, as the cloud load does at sign-in. */
  replace(entries: readonly HistoryEntry[]): void {
    this.entries.value = entries.slice(0, HISTORY_LIMIT);
  }
}

const clock = (d: Date) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** When an entry was dictated, in local time: "HH:MM" today, "Yesterday HH:MM",
 *  "3 Jan HH:MM" earlier this year and "3 Jan 2026 HH:MM" before that. */
export function entryTime(at: number, now: number = Date.now()): string {
  const d = new Date(at);
  const today = new Date(now);
  if (sameDay(d, today)) return clock(d);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, yesterday)) return `${historyTexts.yesterday} ${clock(d)}`;
  const day = `${d.getDate()} ${historyTexts.months[d.getMonth()]}`;
  return d.getFullYear() === today.getFullYear() ? `${day} ${clock(d)}` : `${day} ${d.getFullYear()} ${clock(d)}`;
}
