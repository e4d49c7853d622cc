// The history from the local service, for a console without an account: the
// newest stored rounds at page start, the same count as the cloud's load,
// with the user's latest correction as the shown text. Rounds still waiting
// in the console's own queue are shown with them. A service that does not
// answer leaves the list as it was and says so once: an empty history would
// look as if the dictations were gone.
import { HISTORY_LIMIT } from './cloud/records';
import type { History, HistoryEntry } from './history';

export const ROUNDS_PATH = `/api/rounds?limit=${HISTORY_LIMIT}`;

/** `not-listed`: the service answered, but not with the list (a refusal, or a service without the route). */
export type HistoryLoadOutcome = 'loaded' | 'service-down' | 'store-down' | 'not-listed';

/** History entries from the answer of GET /api/rounds; rounds without final text are left out. */
export function historyFromRounds(body: unknown): HistoryEntry[] | null {
  const rounds = body && typeof body === 'object' ? (body as Record<string, unknown>).rounds : undefined;
  if (!Array.isArray(rounds)) return null;
  const entries: HistoryEntry[] = [];
  for (const round of rounds) {
    if (!round || typeof round !== 'object') continue;
    const r = round as Record<string, unknown>;
    if (typeof r.final !== 'string' || r.final === '' || typeof r.at !== 'number' || !Number.isFinite(r.at)) continue;
    const corrected = typeof r.corrected === 'string' && r.corrected.trim() !== '' ? r.corrected : null;
    entries.push({
      ...(typeof r.roundId === 'string' && r.roundId !== '' && { roundId: r.roundId }),
      at: r.at,
      raw: typeof r.raw === 'string' ? r.raw : '',
      final: r.final,
      text: corrected ?? r.final,
    });
  }
  return entries.slice(0, HISTORY_LIMIT);
}

export interface HistoryLoadDeps {
  history: History;
  /** A GET to the service with the console's headers. */
  get(path: string): Promise<Response>;
  /** Rounds the service has not stored yet, newest first. */
  waiting(): HistoryEntry[];
}

/** Loads the list; what the outcome means to the user is the caller's to say. The rounds
 *  waiting in the console are shown whatever the outcome: they are the user's dictations too. */
export async function loadServiceHistory(deps: HistoryLoadDeps): Promise<HistoryLoadOutcome> {
  const outcome = await readRounds(deps);
  show(deps, Array.isArray(outcome) ? outcome : []);
  return Array.isArray(outcome) ? 'loaded' : outcome;
}

async function readRounds(deps: HistoryLoadDeps): Promise<HistoryEntry[] | Exclude<HistoryLoadOutcome, 'loaded'>> {
  let response: Response;
  try {
    response = await deps.get(ROUNDS_PATH);
  } catch {
    return 'service-down';
  }
  if (response.status === 503) {
    await response.body?.cancel().catch(() => {});
    return 'store-down';
  }
  let entries: HistoryEntry[] | null = null;
  try {
    entries = response.ok ? historyFromRounds(await response.json()) : null;
  } catch {
    entries = null;
  }
  if (entries === null) {
    await response.body?.cancel().catch(() => {});
    return 'not-listed';
  }
  return entries;
}

function show(deps: HistoryLoadDeps, entries: HistoryEntry[]): void {
  // Rounds dictated while the load ran stay on top; a round is listed once, whoever knew it first.
  const dictated = deps.history.entries.value;
  const seen = new Set<string>();
  const once = (e: HistoryEntry) => {
    const key = e.roundId ?? `${e.at}|${e.final}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  };
  deps.history.replace([...dictated, ...[...deps.waiting(), ...entries].sort((a, b) => b.at - a.at)].filter(once));
}
