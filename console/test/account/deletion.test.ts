// Data deletion: the second click sends, every outcome disarms and sets the
// notice, and no click sends a second request while one is under way.
import { describe, expect, test } from 'vitest';
import { DataDeletion } from '../../src/engine/deletion';
import { statsLines } from '../../src/engine/stats';

function deferredResponse() {
  let resolve!: (r: Response) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<Response>((ok, fail) => { resolve = ok; reject = fail; });
  return { promise, resolve, reject };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

describe('data deletion', () => {
  test.each<[string, () => Promise<Response>, string]>([
    ['a 2xx with counts', async () => json(200, { eventsDeleted: 12345, clipsDeleted: 3 }), 'Erased: 12345 dictations, 3 contributed clips.'],
    ['a 2xx with both counts 0', async () => json(200, { eventsDeleted: 0, clipsDeleted: 0 }), 'Erased: 0 dictations, 0 contributed clips.'],
    ['a 500 with a JSON body', async () => json(500, { error: 'database down' }), 'Deletion failed — try again.'],
    ['a 2xx that is not JSON', async () => new Response('<html>ok</html>', { status: 200 }), 'Deletion failed — try again.'],
    ['a network failure', async () => { throw new TypeError('Failed to fetch'); }, 'Deletion failed — try again.'],
  ])('%s', async (_name, answer, notice) => {
    const paths: string[] = [];
    const deletion = new DataDeletion({ post: (path) => { paths.push(path); return answer(); } });
    deletion.click();
    expect(deletion.armed.value).toBe(true);
    expect(paths).toEqual([]);
    deletion.click();
    await until(() => deletion.notice.value !== null);
    expect(paths).toEqual(['/api/delete-my-data']);
    expect(deletion.notice.value).toBe(notice);
    expect(deletion.armed.value).toBe(false);
  });

  test('clicks while the request is under way send nothing more; afterwards it takes two clicks again', async () => {
    const pending = deferredResponse();
    let calls = 0;
    const deletion = new DataDeletion({ post: () => { calls++; return pending.promise; } });
    deletion.click();
    deletion.click();
    deletion.click();
    deletion.click();
    expect(calls).toBe(1);
    expect(deletion.armed.value).toBe(true);
    pending.resolve(json(200, { eventsDeleted: 1, clipsDeleted: 0 }));
    await until(() => !deletion.sending.value);
    deletion.click();
    expect(calls).toBe(1);
    expect(deletion.armed.value).toBe(true);
  });
});

describe('statistics figures', () => {
  test.each([
    [{ totalWords: 12345, weekWords: 1200, streakDays: 2, wpm: 0 }, { totalWords: '12,345', wpm: '—', streakDays: '2', streakLabel: 'day streak', week: '1,200 words this week' }],
    [{ totalWords: 7, weekWords: 0, streakDays: 3, wpm: 96 }, { totalWords: '7', wpm: '96', streakDays: '3', streakLabel: 'day streak 🔥', week: '0 words this week' }],
  ])('%o in English', (stats, lines) => {
    expect(statsLines(stats, 'en-US')).toEqual(lines);
  });

  test('the totals follow the locale\'s grouping', () => {
    expect(statsLines({ totalWords: 12345, weekWords: 12345, streakDays: 0, wpm: 0 }, 'de-DE').totalWords).toBe('12.345');
    expect(statsLines({ totalWords: 12345, weekWords: 0, streakDays: 0, wpm: 0 }, 'not a locale!').totalWords).toMatch(/^12.?345$/);
  });
});

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((ok) => setTimeout(ok, 5));
  expect(check()).toBe(true);
}
