// The history that stays: the local service's rounds loaded at start, and the
// rounds the service answered but could not store, kept by the console and
// sent again with /api/store-round until the service takes them.
import { describe, expect, test } from 'vitest';
import { History, type HistoryEntry } from '../../src/engine/history';
import { historyFromRounds, loadServiceHistory, ROUNDS_PATH } from '../../src/engine/history-load';
import { PENDING_KEY, PENDING_LIMIT, PENDING_RETRY_MS, PendingRounds } from '../../src/engine/history-pending';
import { FakeClock, flush } from '../fakes/round-fakes';

function memoryStore(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

const entry = (at: number, final: string, roundId?: string): HistoryEntry =>
  ({ at, raw: final.toLowerCase(), final, text: final, ...(roundId !== undefined && { roundId }) });

function queue(answers: (() => Response | Promise<Response>)[], store = memoryStore()) {
  const clock = new FakeClock();
  const sent: unknown[] = [];
  let ids = 0;
  const pending = new PendingRounds({
    store,
    postJson: async (path, body) => {
      sent.push([path, body]);
      const answer = answers.shift() ?? (() => Response.json({ stored: true }));
      return answer();
    },
    newId: () => `made-${++ids}`,
    timers: { set: clock.setTimeout, clear: clock.clearTimeout },
  });
  return { clock, sent, pending, store };
}

const unavailable = (retryAfter?: string) => () =>
  Response.json({ error: 'The store cannot be reached.' }, { status: 503, ...(retryAfter && { headers: { 'Retry-After': retryAfter } }) });

describe('rounds waiting to be saved', () => {
  test('kept in local storage, sent oldest first, each removed once the service stored it', async () => {
    const q = queue([]);
    q.pending.add(entry(1, 'First.', 'id-1'), 900, 'Slack');
    q.pending.add(entry(2, 'Second.'));
    expect(q.pending.count.value).toBe(2);
    // A new page finds them where this one left them.
    const again = queue([], memoryStore({ [PENDING_KEY]: q.store.getItem(PENDING_KEY)! }));
    expect(again.pending.list.map((r) => r.roundId)).toEqual(['id-1', 'made-1']);
    await again.pending.flush();
    expect(again.sent).toEqual([
      ['/api/store-round', { roundId: 'id-1', at: 1, raw: 'first.', final: 'First.', speechMs: 900, app: 'Slack' }],
      ['/api/store-round', { roundId: 'made-1', at: 2, raw: 'second.', final: 'Second.' }],
    ]);
    expect([again.pending.count.value, again.store.getItem(PENDING_KEY)]).toEqual([0, '[]']);
  });

  test.each([
    ['503 with Retry-After: waits that long', unavailable('7'), 7000],
    ['503 without a hint: the default wait', unavailable(), PENDING_RETRY_MS],
    ['the service is down', () => Promise.reject(new TypeError('fetch failed')), PENDING_RETRY_MS],
  ])('%s, then sends again by itself; nothing is lost', async (_name, failure, wait) => {
    const q = queue([failure]);
    q.pending.add(entry(1, 'First.', 'id-1'));
    q.pending.add(entry(2, 'Second.', 'id-2'));
    await q.pending.flush();
    expect([q.sent.length, q.pending.count.value]).toEqual([1, 2]);
    q.clock.advance(wait - 1);
    await flush();
    expect(q.sent.length).toBe(1);
    q.clock.advance(1);
    await q.pending.flush();
    expect([q.sent.length, q.pending.count.value]).toEqual([3, 0]);
  });

  test('a round the service refuses as malformed does not block the ones behind it', async () => {
    const q = queue([() => Response.json({ error: 'Malformed round id.' }, { status: 400 })]);
    q.pending.add(entry(1, 'First.', 'bad'));
    q.pending.add(entry(2, 'Second.', 'id-2'));
    await q.pending.flush();
    expect([q.sent.length, q.pending.count.value]).toEqual([2, 0]);
  });

  test('the queue is bounded: the oldest stay, a round more is refused', () => {
    const q = queue([]);
    for (let i = 0; i < PENDING_LIMIT; i++) expect(q.pending.add(entry(i, `Round ${i}.`, `id-${i}`))).toBe(true);
    expect(q.pending.add(entry(999, 'One too many.', 'id-x'))).toBe(false);
    expect(q.pending.list[0]?.roundId).toBe('id-0');
    expect(q.pending.count.value).toBe(PENDING_LIMIT);
    // The same round twice is one round.
    expect(q.pending.add(entry(0, 'Round 0.', 'id-0'))).toBe(true);
    expect(q.pending.count.value).toBe(PENDING_LIMIT);
  });

  test('forgotten and cleared rounds are never sent', async () => {
    const q = queue([]);
    q.pending.add(entry(1, 'First.', 'id-1'));
    q.pending.add(entry(2, 'Second.', 'id-2'));
    q.pending.forget(1);
    expect(q.pending.has(1)).toBe(false);
    q.pending.clear();
    await q.pending.flush();
    expect(q.sent).toEqual([]);
  });

  test.each([[0, null], [1, '1 dictation waiting to be saved'], [3, '3 dictations waiting to be saved']])(
    '%i waiting: %s', (n, line) => {
      const history = new History();
      history.waiting.value = n;
      expect(history.waitingLine.value).toBe(line);
    });

  test('a stored record that is not a queue is an empty queue', () => {
    for (const raw of ['{', '{"roundId":1}', '[{"roundId":"a"}]']) {
      expect(queue([], memoryStore({ [PENDING_KEY]: raw })).pending.count.value).toBe(0);
    }
  });
});

describe('the local service history', () => {
  const rounds = {
    rounds: [
      { roundId: 'b', at: 20, raw: 'second', final: 'Second.', corrected: 'Second, corrected.' },
      { roundId: 'a', at: 10, raw: 'first', final: 'First.' },
      { roundId: 'x', at: 5, raw: 'no text', final: '' },
      { roundId: 'y', at: 'yesterday', raw: 'bad time', final: 'Bad.' },
    ],
  };

  test('rounds become entries with the latest correction shown; those without text or time are left out', () => {
    expect(historyFromRounds(rounds)).toEqual([
      { roundId: 'b', at: 20, raw: 'second', final: 'Second.', text: 'Second, corrected.' },
      { roundId: 'a', at: 10, raw: 'first', final: 'First.', text: 'First.' },
    ]);
    expect(historyFromRounds({ rounds: 'none' })).toBeNull();
  });

  test('the load asks for the newest 50 and shows waiting rounds among them, dictated ones on top', async () => {
    const history = new History();
    history.prepend(entry(40, 'Dictated meanwhile.', 'd'));
    const asked: string[] = [];
    const outcome = await loadServiceHistory({
      history,
      get: async (path) => { asked.push(path); return Response.json(rounds); },
      waiting: () => [entry(15, 'Waiting.', 'w'), entry(10, 'First.', 'a')],
    });
    expect([outcome, asked]).toEqual(['loaded', [ROUNDS_PATH]]);
    expect(ROUNDS_PATH).toBe('/api/rounds?limit=50');
    expect(history.entries.value.map((e) => e.roundId)).toEqual(['d', 'b', 'w', 'a']);
  });

  test.each([
    ['the service does not answer', () => Promise.reject(new TypeError('fetch failed')), 'service-down'],
    ['the store is down', () => Response.json({ error: 'down' }, { status: 503, headers: { 'Retry-After': '5' } }), 'store-down'],
    ['an answer that is not the list', () => new Response('<html>'), 'not-listed'],
    ['a service without the route', () => Response.json({ error: 'Not found.' }, { status: 404 }), 'not-listed'],
  ])('%s: the list stays as it was, with the rounds waiting in the console', async (_name, answer, expected) => {
    const history = new History();
    history.prepend(entry(40, 'Kept.', 'k'));
    expect(await loadServiceHistory({ history, get: async () => answer(), waiting: () => [entry(30, 'Waiting.', 'w')] })).toBe(expected);
    expect(history.entries.value.map((e) => e.text)).toEqual(['Kept.', 'Waiting.']);
  });
});
