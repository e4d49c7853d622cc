// The statistics card's figures as text: totals grouped in thousands by the
// user's locale, no speed shown as a dash, and the flame from a three-day streak.
import { statsTexts } from '../texts/settings';
import type { StatsRecord } from './cloud/records';

export const FLAME_FROM_DAYS = 3;

export interface StatsLines {
  totalWords: string;
  wpm: string;
  streakDays: string;
  streakLabel: string;
  week: string;
}

export function statsLines(stats: StatsRecord, locale?: string | string[]): StatsLines {
  let grouped: (n: number) => string;
  try {
    const format = new Intl.NumberFormat(locale);
    grouped = (n) => format.format(n);
  } catch {
    // An unknown locale tag: the runtime's own grouping still beats none.
    grouped = (n) => n.toLocaleString();
  }
  return {
    totalWords: grouped(stats.totalWords),
    wpm: stats.wpm > 0 ? String(stats.wpm) : statsTexts.noWpm,
    streakDays: String(stats.streakDays),
    streakLabel: statsTexts.streak + (stats.streakDays >= FLAME_FROM_DAYS ? statsTexts.flame : ''),
    week: grouped(stats.weekWords) + statsTexts.week,
  };
}
