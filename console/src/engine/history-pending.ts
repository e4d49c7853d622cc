// Rounds the service answered but could not store (its database down, its
// disk full): the clean-up said so in its stream, the user has the text, and
// the console keeps the round in its own storage until the service can take
// it. The queue is bounded; it keeps the oldest rounds and sends them oldest
// first with /api/store-round, which the service takes once per round id, so
// a round sent twice is still stored once.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import type { HistoryEntry } from './history';
import type { KeyValueStore } from './prefs';
import { realTimers, type Timers } from './timers';

export const PENDING_KEY = 'voxlet.pending-rounds';
/** How many unsaved rounds the console keeps; a round more is refused, never an older one dropped. */
export const PENDING_LIMIT = 50;
/** Wait before sending again when the service gave no Retry-After. */
export const PENDING_RETRY_MS = 30_000;
/** The longest wait a Retry-After may ask for; the queue is tried again after that anyway. */
const PENDING_RETRY_MAX_MS = 10 * 60_000;

export interface PendingRound {
  roundId: string;
  at: number;
  raw: string;
  final: string;
  speechMs?: number;
  /** The application dictated into, when known. */
  app?: string;
}

export interface PendingDeps {
  /** The page's local storage; null keeps the queue in memory only. */
  store: KeyValueStore | null;
  postJson(path: string, body: unknown): Promise<Response>;
  /** A fresh round id when the service gave none. */
  newId?(): string;
  timers?: Timers;
}

function isPendingRound(value: unknown): value is PendingRound {
  if (!value || typeof value !== 'object') return false;
  const r = value as Record<string, unknown>;
  return typeof r.roundId === 'string' && typeof r.at === 'number' && typeof r.raw === 'string'
    && typeof r.final === 'string' && (r.speechMs === undefined || typeof r.speechMs === 'number')
    && (r.app === undefined || typeof r.app === 'string');
}

/** Seconds of a Retry-After header as milliseconds, within bounds; the default without one. */
function retryDelay(response: Response | null): number {
  const seconds = Number(response?.headers.get('retry-after') ?? '');
  if (!Number.isFinite(seconds) || seconds <= 0) return PENDING_RETRY_MS;
  return Math.min(seconds * 1000, PENDING_RETRY_MAX_MS);
}

export class PendingRounds {
  private readonly rounds = signal<readonly PendingRound[]>([]);
  readonly count: ReadonlySignal<number> = computed(() => this.rounds.value.length);
  private readonly d: PendingDeps;
  private readonly timers: Timers;
  private retryTimer: unknown = null;
  private sending: Promise<void> | null = null;

  constructor(deps: PendingDeps) {
    this.d = deps;
    this.timers = deps.timers ?? realTimers;
    this.rounds.value = this.read();
  }

  /** The queued rounds, oldest first. */
  get list(): readonly PendingRound[] {
    return this.rounds.value;
  }

  /** History entries for the queued rounds, newest first, as the history shows them. */
  entries(): HistoryEntry[] {
    return [...this.rounds.value].reverse().map((r) => ({ roundId: r.roundId, at: r.at, raw: r.raw, final: r.final, text: r.final }));
  }

  /** Keeps a round the service did not store; false when the queue is full. */
  add(entry: HistoryEntry, speechMs?: number, app?: string): boolean {
    const roundId = entry.roundId ?? this.d.newId?.() ?? crypto.randomUUID();
    if (this.rounds.value.some((r) => r.roundId === roundId)) return true;
    if (this.rounds.value.length >= PENDING_LIMIT) return false;
    const round: PendingRound = {
      roundId, at: entry.at, raw: entry.raw, final: entry.final, ...(speechMs !== undefined && { speechMs }), ...(app && { app }),
    };
    this.set([...this.rounds.value, round]);
    this.schedule(PENDING_RETRY_MS);
    return true;
  }

  has(at: number): boolean {
    return this.rounds.value.some((r) => r.at === at);
  }

  /** The user deleted a round that never reached the store: it is not sent. */
  forget(at: number): void {
    this.set(this.rounds.value.filter((r) => r.at !== at));
  }

  /** "Delete my data" erased everything the service kept; nothing waiting may come back after it. */
  clear(): void {
    this.set([]);
  }

  /** Sends the queue, oldest first, until it is empty or the service cannot store. */
  flush(): Promise<void> {
    this.sending ??= this.send().finally(() => { this.sending = null; });
    return this.sending;
  }

  dispose(): void {
    if (this.retryTimer !== null) this.timers.clear(this.retryTimer);
    this.retryTimer = null;
  }

  private async send(): Promise<void> {
    while (this.rounds.value.length > 0) {
      const round = this.rounds.value[0]!;
      let response: Response | null = null;
      try {
        response = await this.d.postJson('/api/store-round', round);
        await response.body?.cancel().catch(() => {});
      } catch {
        response = null;
      }
      // A round the service refuses as malformed would block every round behind it.
      const refused = response !== null && response.status >= 400 && response.status < 500
        && response.status !== 401 && response.status !== 408 && response.status !== 429;
      if (response?.ok || refused) {
        this.set(this.rounds.value.filter((r) => r.roundId !== round.roundId));
        continue;
      }
      this.schedule(retryDelay(response));
      return;
    }
  }

  private schedule(ms: number): void {
    if (this.retryTimer !== null) this.timers.clear(this.retryTimer);
    this.retryTimer = this.timers.set(() => {
      this.retryTimer = null;
      void this.flush();
    }, ms);
  }

  private set(rounds: readonly PendingRound[]): void {
    this.rounds.value = rounds;
    if (rounds.length === 0 && this.retryTimer !== null) {
      this.timers.clear(this.retryTimer);
      this.retryTimer = null;
    }
    try {
      this.d.store?.setItem(PENDING_KEY, JSON.stringify(rounds));
    } catch {
      // A full store keeps the queue in memory for this page's life.
    }
  }

  private read(): PendingRound[] {
    try {
      const parsed: unknown = JSON.parse(this.d.store?.getItem(PENDING_KEY) ?? '[]');
      return Array.isArray(parsed) ? parsed.filter(isPendingRound).slice(0, PENDING_LIMIT) : [];
    } catch {
      return [];
    }
  }
}
