// The statistics card of the Dictation tab's right column: drawn only once
// the first statistics answer is in.
import type { ReadonlySignal } from '@preact/signals';
import type { StatsRecord } from '../engine/cloud';
import { statsLines } from '../engine/stats';
import { statsTexts } from '../texts/settings';

export function StatsCard({ stats }: { stats: ReadonlySignal<StatsRecord | null> }) {
  const record = stats.value;
  if (!record) return null;
  const lines = statsLines(record);
  const row = (figure: string, label: string, name: string) => (
    <div class="stat" data-stat={name}>
      <span class="stat-figure">{figure}</span>
      <span class="stat-label">{label}</span>
    </div>
  );
  return (
    <section class="card stats-card" aria-label="Statistics">
      {row(lines.totalWords, statsTexts.totalWords, 'total')}
      {row(lines.wpm, statsTexts.wpm, 'wpm')}
      {row(lines.streakDays, lines.streakLabel, 'streak')}
      <p class="stats-week">{lines.week}</p>
    </section>
  );
}
