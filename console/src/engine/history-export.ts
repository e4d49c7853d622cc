// The history as a file the user keeps: Markdown to read (the rounds under
// their day, each with its time) and JSON to process (every field the page
// holds of a round). Both list the rounds newest first, as the console does.
import { historyExportTexts as t } from '../texts/dictation';
import type { HistoryEntry } from './history';

export type ExportFormat = 'markdown' | 'json';

const pad = (n: number) => String(n).padStart(2, '0');
/** The local calendar day of `at` as YYYY-MM-DD. */
const localDay = (at: number) => {
  const d = new Date(at);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};
const clock = (at: number) => {
  const d = new Date(at);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** "voxlet-history-" + the local day of the export + the format's extension. */
export function exportFileName(format: ExportFormat, now: number): string {
  return `voxlet-history-${localDay(now)}${format === 'markdown' ? '.md' : '.json'}`;
}

/** One heading per local day, one list item per round; a round's later lines are indented so
 *  they stay inside its item. */
export function historyMarkdown(entries: readonly HistoryEntry[], now: number): string {
  const lines = [`# ${t.title}`, '', t.exported(localDay(now), clock(now), entries.length)];
  let day = '';
  for (const e of entries) {
    const d = localDay(e.at);
    if (d !== day) {
      day = d;
      lines.push('', `## ${d}`, '');
    }
    const [first = '', ...rest] = e.text.replace(/\r\n?/g, '\n').split('\n');
    lines.push(`- **${clock(e.at)}** ${first}`.trimEnd(), ...rest.map((line) => (line === '' ? '' : `  ${line}`)));
  }
  return `${lines.join('\n')}\n`;
}

/** The rounds with their times in UTC (ISO 8601), the text as shown, the transcript and the
 *  clean-up's text, and the service's round id when there is one. */
export function historyJson(entries: readonly HistoryEntry[], now: number): string {
  return `${JSON.stringify({
    exportedAt: new Date(now).toISOString(),
    rounds: entries.map((e) => ({
      at: new Date(e.at).toISOString(),
      text: e.text,
      transcript: e.raw,
      cleaned: e.final,
      ...(e.roundId !== undefined && { roundId: e.roundId }),
    })),
  }, null, 2)}\n`;
}

export function historyExport(format: ExportFormat, entries: readonly HistoryEntry[], now: number): string {
  return format === 'markdown' ? historyMarkdown(entries, now) : historyJson(entries, now);
}
