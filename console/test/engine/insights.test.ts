// The Insights figures from stored rounds: which days the rounds fall on, the
// speed of the timed ones, the time saved against typing and the applications
// ranked by words; and the reading of the service's answer.
import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { createInsights, insightFigures, insightRoundsFromService, type InsightRound } from '../../src/engine/insights';

// Noon on a fixed day, local time, so every offset below stays on its day.
const NOW = new Date(2026, 11, 20, 12, 0, 0).getTime();
const daysAgo = (n: number, hour = 10) => new Date(2026, 11, 20 - n, hour, 0, 0).getTime();

describe('insightFigures', () => {
  test('counts words on the day they were dictated, for the last 30 days only', () => {
    const rounds: InsightRound[] = [
      { at: daysAgo(0, 0), words: 5 }, // just after midnight today
      { at: daysAgo(0, 23), words: 7 },
      { at: daysAgo(1), words: 3 },
      { at: daysAgo(29), words: 11 }, // the oldest day shown
      { at: daysAgo(30), words: 100 }, // one day too old
      { at: daysAgo(-1), words: 100 }, // tomorrow: a clock that was wrong
    ];
    const f = insightFigures(rounds, NOW);
    expect(f.days).toHaveLength(30);
    expect(f.days[29].start).toBe(new Date(2026, 11, 20).getTime());
    expect(f.days[0].start).toBe(new Date(2026, 10, 21).getTime());
    expect([f.days[29].words, f.days[28].words, f.days[0].words]).toEqual([12, 3, 11]);
    expect(f.days.slice(1, 28).every((d) => d.words === 0)).toBe(true);
    expect([f.rounds, f.words]).toEqual([4, 26]);
  });

  test('speed, time saved and applications come from the rounds that have them', () => {
    const rounds: InsightRound[] = [
      { at: daysAgo(0), words: 60, speechMs: 30_000, app: 'Slack' }, // 120 wpm
      { at: daysAgo(0), words: 20, speechMs: 10_000, app: 'slack' }, // same app, other case
      { at: daysAgo(2), words: 45, speechMs: 60_000, app: 'kitty' }, // 45 wpm
      { at: daysAgo(3), words: 50, app: 'Firefox' }, // untimed: no speed, not in the time saved
      { at: daysAgo(4), words: 9 }, // no application
    ];
    const f = insightFigures(rounds, NOW);
    expect(f.days[29].wpm).toBe(120);
    expect(f.days[27].wpm).toBe(45);
    expect(f.days[26].wpm).toBeNull();
    // 125 timed words typed at 40 wpm take 187.5 s; they were spoken in 100 s.
    expect(f.typingMs).toBe(187_500);
    expect(f.speakingMs).toBe(100_000);
    expect(f.savedMs).toBe(87_500);
    expect(f.apps).toEqual([
      { name: 'Slack', words: 80, rounds: 2 },
      { name: 'Firefox', words: 50, rounds: 1 },
      { name: 'kitty', words: 45, rounds: 1 },
    ]);
  });

  test('speaking slower than typing saves nothing rather than a negative time; only the top five applications show', () => {
    const rounds: InsightRound[] = [{ at: daysAgo(1), words: 10, speechMs: 60_000, app: 'a' }];
    for (const [i, app] of ['b', 'c', 'd', 'e', 'f'].entries()) rounds.push({ at: daysAgo(1), words: 20 + i, app });
    const f = insightFigures(rounds, NOW);
    expect(f.savedMs).toBe(0);
    expect(f.apps.map((a) => a.name)).toEqual(['f', 'e', 'd', 'c', 'b']);
  });

  test('a read as long as the service answers at most says older rounds may be missing', () => {
    const rounds = Array.from({ length: 3 }, (_, i) => ({ at: daysAgo(i), words: 1 }));
    expect([insightFigures(rounds, NOW, 3).partial, insightFigures(rounds, NOW, 4).partial]).toEqual([true, false]);
  });
});

test('the service answer is read field by field, malformed rounds left out', () => {
  expect(insightRoundsFromService({
    rounds: [
      { at: 1000, wordCount: 4, speechMs: 1500, app: ' Slack ' },
      { at: 2000, wordCount: -3, speechMs: 0, app: '' },
      { at: 'yesterday', wordCount: 4 },
      null,
      { at: 3000 },
    ],
  })).toEqual([
    { at: 1000, words: 4, speechMs: 1500, app: 'Slack' },
    { at: 2000, words: 0 },
    { at: 3000, words: 0 },
  ]);
  expect(insightRoundsFromService({ error: 'no' })).toBeNull();
});

test('while watched the model reads again at each change, and not after the stop', async () => {
  const changes = signal(0);
  let reads = 0;
  const insights = createInsights({ readRounds: async () => { reads += 1; return []; }, now: () => NOW, changes });
  const stop = insights.watch();
  changes.value += 1;
  await Promise.resolve();
  expect(reads).toBe(2);
  stop();
  changes.value += 1;
  expect(reads).toBe(2);
});

test('the model keeps the figures it has when a later read fails, and says so only before the first', async () => {
  let answer: InsightRound[] | null | Error = new Error('down');
  const insights = createInsights({
    readRounds: async () => { if (answer instanceof Error) throw answer; return answer; },
    now: () => NOW,
  });
  expect(insights.state.value).toBe('loading');
  await insights.refresh();
  expect([insights.state.value, insights.figures.value]).toEqual(['unavailable', null]);
  answer = [{ at: daysAgo(0), words: 3 }];
  await insights.refresh();
  expect([insights.state.value, insights.figures.value?.words]).toEqual(['ready', 3]);
  answer = null;
  await insights.refresh();
  expect([insights.state.value, insights.figures.value?.words]).toEqual(['ready', 3]);
});
