// The history's times and its export files, in the machine's local time.
import { describe, expect, test } from 'vitest';
import { entryTime, type HistoryEntry } from '../../src/engine/history';
import { exportFileName, historyJson, historyMarkdown } from '../../src/engine/history-export';

const local = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min).getTime();
const now = local(2027, 1, 4, 14, 5);

test.each([
  ['earlier today', local(2027, 1, 4, 0, 1), '00:01'],
  ['just now', now, '14:05'],
  ['yesterday, late', local(2027, 1, 3, 23, 59), 'Yesterday 23:59'],
  ['two days ago', local(2027, 1, 2, 9, 30), '2 Jan 09:30'],
  ['last year, yesterday across the new year', local(2026, 12, 31, 8, 0), '31 Dec 2026 08:00'],
  ['the same day a year ago', local(2026, 1, 4, 14, 5), '4 Jan 2026 14:05'],
])('a round from %s reads %j', (_name, at, shown) => {
  expect(entryTime(at, now)).toBe(shown);
});

test('yesterday on the 1st of a month is the last day of the month before', () => {
  expect(entryTime(local(2027, 2, 28, 10, 0), local(2027, 3, 1, 9, 0))).toBe('Yesterday 10:00');
});

describe('the export files', () => {
  const entries: HistoryEntry[] = [
    { at: local(2027, 1, 4, 9, 15), roundId: 'r3', raw: 'ship it friday', final: 'Ship it Friday.', text: 'Ship it Friday!' },
    { at: local(2027, 1, 3, 18, 2), raw: 'list milk eggs', final: 'List:\n- milk\n\n- eggs', text: 'List:\r\n- milk\n\n- eggs' },
    { at: local(2027, 1, 3, 8, 0), raw: '', final: 'Cloud only.', text: 'Cloud only.' },
  ];

  test('Markdown: one heading per day, each round with its time; later lines stay inside their item', () => {
    expect(historyMarkdown(entries, now)).toBe([
      '# Voxlet history',
      '',
      'Exported on 2027-01-04 at 14:05: 3 dictations, newest first.',
      '',
      '## 2027-01-04',
      '',
      '- **09:15** Ship it Friday!',
      '',
      '## 2027-01-03',
      '',
      '- **18:02** List:',
      '  - milk',
      '',
      '  - eggs',
      '- **08:00** Cloud only.',
      '',
    ].join('\n'));
    expect(historyMarkdown([], now)).toBe('# Voxlet history\n\nExported on 2027-01-04 at 14:05: 0 dictations, newest first.\n');
  });

  test('JSON: every round with its UTC time, shown text, transcript, clean-up and id', () => {
    expect(JSON.parse(historyJson(entries, now))).toEqual({
      exportedAt: new Date(now).toISOString(),
      rounds: [
        { at: new Date(entries[0].at).toISOString(), text: 'Ship it Friday!', transcript: 'ship it friday', cleaned: 'Ship it Friday.', roundId: 'r3' },
        { at: new Date(entries[1].at).toISOString(), text: 'List:\r\n- milk\n\n- eggs', transcript: 'list milk eggs', cleaned: 'List:\n- milk\n\n- eggs' },
        { at: new Date(entries[2].at).toISOString(), text: 'Cloud only.', transcript: '', cleaned: 'Cloud only.' },
      ],
    });
  });

  test('file names carry the local day of the export', () => {
    expect([exportFileName('markdown', now), exportFileName('json', local(2027, 12, 31, 23, 59))])
      .toEqual(['voxlet-history-2027-01-04.md', 'voxlet-history-2027-12-31.json']);
  });
});
