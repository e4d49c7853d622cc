// The Insights tab's figures, worked out from the stored rounds: words per day
// for the last 30 days, the speaking speed day by day, the time saved against
// typing, and the applications dictated into most. The rounds come from the
// local service's history or, when signed in, the user's own cloud rows; the
// model reads them each time the tab opens.
import { effect, signal, type ReadonlySignal } from '@preact/signals';

/** One stored round as the figures need it. */
export interface InsightRound {
  at: number;
  words: number;
  /** Length of the recorded speech; absent when the round was not timed. */
  speechMs?: number;
  /** The application dictated into; absent for presses in the console and handsfree rounds. */
  app?: string;
}

/** How fast an ordinary typist writes, the yardstick of the time saved. */
export const TYPING_WPM = 40;
export const INSIGHT_DAYS = 30;
/** The applications chart shows this many, the ones with the most words. */
export const TOP_APPS = 5;
/** The most rounds the local service answers in one history read. */
export const INSIGHT_ROUNDS_LIMIT = 200;
export const INSIGHT_ROUNDS_PATH = `/api/rounds?limit=${INSIGHT_ROUNDS_LIMIT}`;

const MINUTE_MS = 60_000;

export interface DayFigure {
  /** Local midnight that starts the day. */
  start: number;
  words: number;
  /** Words per minute of the day's timed rounds; null without any. */
  wpm: number | null;
}

export interface AppFigure { name: string; words: number; rounds: number }

export interface InsightFigures {
  /** The last 30 days, oldest first, today last. */
  days: DayFigure[];
  /** Rounds within the 30 days. */
  rounds: number;
  words: number;
  /** Speaking and typing time of the timed rounds' words, and what speaking saved. */
  speakingMs: number;
  typingMs: number;
  savedMs: number;
  /** The applications with the most words, most first; rounds without one are left out. */
  apps: AppFigure[];
  /** The read held as many rounds as one read answers: older ones may be missing. */
  partial: boolean;
}

/** Local midnight of the day `ms` falls in. */
function dayStart(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Local midnight `n` days after the one at `start` (days are not all 24 hours long). */
function addDays(start: number, n: number): number {
  const d = new Date(start);
  d.setDate(d.getDate() + n);
  return d.getTime();
}

export function insightFigures(rounds: readonly InsightRound[], now: number, limit = INSIGHT_ROUNDS_LIMIT): InsightFigures {
  const first = addDays(dayStart(now), -(INSIGHT_DAYS - 1));
  const days: (DayFigure & { timedWords: number; timedMs: number })[] = [];
  for (let i = 0; i < INSIGHT_DAYS; i++) days.push({ start: addDays(first, i), words: 0, wpm: null, timedWords: 0, timedMs: 0 });
  const end = addDays(first, INSIGHT_DAYS);
  const apps = new Map<string, AppFigure>();
  let count = 0;
  let words = 0;
  let timedWords = 0;
  let speakingMs = 0;
  for (const r of rounds) {
    if (r.at < first || r.at >= end) continue;
    let i = days.length - 1;
    while (i > 0 && days[i].start > r.at) i--;
    const day = days[i];
    count += 1;
    words += r.words;
    day.words += r.words;
    if (r.speechMs !== undefined && r.speechMs > 0) {
      day.timedWords += r.words;
      day.timedMs += r.speechMs;
      timedWords += r.words;
      speakingMs += r.speechMs;
    }
    const name = r.app?.trim();
    if (name) {
      const key = name.toLowerCase();
      const app = apps.get(key) ?? { name, words: 0, rounds: 0 };
      app.words += r.words;
      app.rounds += 1;
      apps.set(key, app);
    }
  }
  const typingMs = (timedWords / TYPING_WPM) * MINUTE_MS;
  return {
    days: days.map(({ start, words: w, timedWords: tw, timedMs }) => ({
      start, words: w, wpm: timedMs > 0 ? Math.round((tw * MINUTE_MS) / timedMs) : null,
    })),
    rounds: count,
    words,
    speakingMs,
    typingMs,
    savedMs: Math.max(0, typingMs - speakingMs),
    apps: [...apps.values()].sort((a, b) => b.words - a.words || b.rounds - a.rounds || a.name.localeCompare(b.name)).slice(0, TOP_APPS),
    partial: rounds.length >= limit,
  };
}

/** Rounds from the local service's answer to GET /api/rounds; null when it is not that list. */
export function insightRoundsFromService(body: unknown): InsightRound[] | null {
  const rounds = body && typeof body === 'object' ? (body as Record<string, unknown>).rounds : undefined;
  if (!Array.isArray(rounds)) return null;
  return rounds.flatMap((round) => {
    const r = round && typeof round === 'object' ? (round as Record<string, unknown>) : {};
    return typeof r.at === 'number' && Number.isFinite(r.at)
      ? [insightRound(r.at, r.wordCount, r.speechMs, r.app)] : [];
  });
}

/** Rounds from the user's cloud rows (`created_at, word_count, speech_ms, app`). */
export function insightRoundsFromRows(rows: readonly unknown[]): InsightRound[] {
  return rows.flatMap((row) => {
    const r = row && typeof row === 'object' ? (row as Record<string, unknown>) : {};
    const at = typeof r.created_at === 'string' ? Date.parse(r.created_at) : NaN;
    return Number.isFinite(at) ? [insightRound(at, r.word_count, r.speech_ms, r.app)] : [];
  });
}

function insightRound(at: number, words: unknown, speechMs: unknown, app: unknown): InsightRound {
  const round: InsightRound = { at, words: typeof words === 'number' && words > 0 ? Math.floor(words) : 0 };
  if (typeof speechMs === 'number' && Number.isFinite(speechMs) && speechMs > 0) round.speechMs = speechMs;
  if (typeof app === 'string' && app.trim() !== '') round.app = app.trim();
  return round;
}

export type InsightsState = 'loading' | 'ready' | 'unavailable';

export interface InsightsDeps {
  /** The stored rounds, newest first; null when they cannot be read now. */
  readRounds(): Promise<InsightRound[] | null>;
  now(): number;
  /** Changes when a round was dictated or a stored one changed (the history list). */
  changes?: ReadonlySignal<unknown>;
}

export interface Insights {
  readonly state: ReadonlySignal<InsightsState>;
  /** Null until the first read answered. */
  readonly figures: ReadonlySignal<InsightFigures | null>;
  /** Reads the rounds again; the figures shown stay until the new ones are in. */
  refresh(): Promise<void>;
  /** Reads the rounds now and again at each change while the tab is shown; returns the stop. */
  watch(): () => void;
}

export function createInsights(deps: InsightsDeps): Insights {
  const state = signal<InsightsState>('loading');
  const figures = signal<InsightFigures | null>(null);
  let reads = 0;
  async function refresh(): Promise<void> {
    const read = ++reads;
    if (figures.peek() === null) state.value = 'loading';
    let rounds: InsightRound[] | null = null;
    try {
      rounds = await deps.readRounds();
    } catch {
      rounds = null;
    }
    // A later read started meanwhile: its answer is the one to show.
    if (read !== reads) return;
    if (rounds === null) {
      if (figures.peek() === null) state.value = 'unavailable';
      return;
    }
    figures.value = insightFigures(rounds, deps.now());
    state.value = 'ready';
  }
  function watch(): () => void {
    let first = true;
    const stop = effect(() => {
      void deps.changes?.value;
      // The first run is the read when the tab opens; the later ones follow the changes.
      if (first || deps.changes) void refresh();
      first = false;
    });
    return stop;
  }
  return { state, figures, refresh, watch };
}
