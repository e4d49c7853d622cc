// Shapes of the user's cloud records and the rules that turn the rows Supabase
// answers into console values. Rows come from another party's database and may
// carry nulls, missing columns or odd types; every reader here is total and
// never throws, so a bad row can only ever leave a value as it was.

import type { HistoryEntry } from '../history';

export type { HistoryEntry };

/** The privacy consents; a field is absent until the profile has been read. */
export interface ConsentRecord {
  training?: boolean;
  storage?: boolean;
  audioEval?: boolean;
}

export interface StatsRecord {
  totalWords: number;
  weekWords: number;
  streakDays: number;
  wpm: number;
}


export type ConsentColumn = 'consent_training' | 'consent_storage' | 'consent_audio_eval';

export const CONSENT_COLUMNS: Readonly<Record<ConsentColumn, keyof ConsentRecord>> = {
  consent_training: 'training',
  consent_storage: 'storage',
  consent_audio_eval: 'audioEval',
};

/** What an unread profile means on screen: the user's own history on; every use of the
 *  dictations beyond it (improving Voxlet, contributed recordings) off until the user opts in. */
export const CONSENT_DEFAULTS: Readonly<Required<ConsentRecord>> = { training: false, storage: true, audioEval: false };

/** Where a console without an account keeps its consents (there is no profile to hold them). */
export const LOCAL_CONSENT_KEY = 'voxlet.consents';

/** The consents a console without an account stored, each missing field at its default. */
export function localConsent(raw: string | null): Required<ConsentRecord> {
  let stored: unknown = null;
  try { stored = JSON.parse(raw ?? 'null'); } catch { stored = null; }
  const fields = isRow(stored) ? stored : {};
  const pick = (field: keyof ConsentRecord) => (typeof fields[field] === 'boolean' ? fields[field] : CONSENT_DEFAULTS[field]);
  return { training: pick('training'), storage: pick('storage'), audioEval: pick('audioEval') };
}

export const PROFILE_COLUMNS = 'consent_training, consent_storage, consent_audio_eval, onboarded_at';
export const HISTORY_COLUMNS = 'id, created_at, raw_transcript, final_text';
export const HISTORY_LIMIT = 50;
export const SETTINGS_COLUMNS = 'my_words, snippets, replacements, language, autolearn, watch_corrections';
export const SETTINGS_COLUMNS_WITHOUT_WATCH = 'my_words, snippets, replacements, language, autolearn';

type Row = Record<string, unknown>;

export function isRow(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A statistics figure: numbers and numeric text are taken, anything else counts as 0. */
export function statFigure(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : 0;
  }
  return 0;
}

/** The statistics record from the rpc's answer, or null when the answer is not one record. */
export function statsFromAnswer(data: unknown): StatsRecord | null {
  if (!isRow(data)) return null;
  return {
    totalWords: statFigure(data.total_words),
    weekWords: statFigure(data.week_words),
    streakDays: statFigure(data.streak_days),
    wpm: statFigure(data.wpm),
  };
}

/**
 * The consent record from a profile row. Null or a missing column gives the default;
 * a value of another type keeps what the console already shows for that field.
 */
export function consentFromProfile(row: Row, current: ConsentRecord): ConsentRecord {
  const next: ConsentRecord = {};
  for (const [column, field] of Object.entries(CONSENT_COLUMNS) as [ConsentColumn, keyof ConsentRecord][]) {
    const value = row[column];
    if (typeof value === 'boolean') next[field] = value;
    else if (value === null || value === undefined) next[field] = CONSENT_DEFAULTS[field];
    else next[field] = current[field] ?? CONSENT_DEFAULTS[field];
  }
  return next;
}

/** The consent record after one toggle: the other two fields keep their shown values. */
export function consentWith(current: ConsentRecord, column: ConsentColumn, value: boolean): ConsentRecord {
  const shown = { ...CONSENT_DEFAULTS, ...definedFields(current) };
  return { ...shown, [CONSENT_COLUMNS[column]]: value };
}

function definedFields(record: ConsentRecord): ConsentRecord {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => typeof v === 'boolean'));
}

/**
 * History entries from `dictation_events` rows, newest first as they were read.
 * Rows without final text are dropped, and so are rows whose time cannot be read,
 * because a round's time is what identifies it to the service.
 */
export function historyFromRows(rows: readonly unknown[]): HistoryEntry[] {
  const entries: HistoryEntry[] = [];
  for (const row of rows) {
    if (!isRow(row)) continue;
    const final = row.final_text;
    if (typeof final !== 'string' || final === '') continue;
    const at = timestampMs(row.created_at);
    if (at === null) continue;
    const entry: HistoryEntry = {
      at,
      raw: typeof row.raw_transcript === 'string' ? row.raw_transcript : '',
      final,
      text: final,
    };
    // The row's id is the round's id at the service too.
    if (typeof row.id === 'string' || typeof row.id === 'number') entry.id = entry.roundId = String(row.id);
    entries.push(entry);
  }
  return entries;
}

/**
 * Milliseconds since 1970 of a database timestamp. PostgreSQL writes microseconds
 * ("2026-12-14T09:00:00.123456+00:00"), and not every web view's date parser takes
 * more than three fraction digits or a space before the time, so those are
 * reduced to the plain ISO form before giving up.
 */
export function timestampMs(value: unknown): number | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  let ms = Date.parse(value);
  if (Number.isNaN(ms)) {
    const iso = value.trim().replace(' ', 'T').replace(/(\.\d{3})\d+/, '$1').replace(/([+-]\d{2})$/, '$1:00');
    ms = Date.parse(iso);
  }
  return Number.isFinite(ms) ? ms : null;
}

/** The synchronised preferences as the console holds them. */
export interface SyncedValues {
  myWords: string;
  snippets: string;
  replacements: string;
  language: string;
  autolearn: boolean;
  watch: boolean;
}

/**
 * What a settings row changes on this device. `undefined` fields are left alone:
 * a text column that holds something other than text, an `autolearn` that is neither
 * a boolean nor null, and a watch column that is absent or not a boolean.
 */
export type SettingsUpdate = { [K in keyof SyncedValues]?: SyncedValues[K] };

export type SettingsDecision = { kind: 'cloud'; update: SettingsUpdate } | { kind: 'device' };

const TEXT_FIELDS = [
  ['my_words', 'myWords'],
  ['snippets', 'snippets'],
  ['replacements', 'replacements'],
  ['language', 'language'],
] as const;

/** Whether the cloud row or the device's values win, and what the cloud sets when it wins. */
export function decideSettings(row: Row): SettingsDecision {
  const cloudHasText = TEXT_FIELDS.some(([column]) => typeof row[column] === 'string' && row[column] !== '');
  if (!cloudHasText) return { kind: 'device' };
  const update: SettingsUpdate = {};
  for (const [column, field] of TEXT_FIELDS) {
    const value = row[column];
    if (typeof value === 'string') update[field] = value;
    else if (value === null || value === undefined) update[field] = '';
  }
  if (typeof row.autolearn === 'boolean') update.autolearn = row.autolearn;
  else if (row.autolearn === null || row.autolearn === undefined) update.autolearn = true;
  if (typeof row.watch_corrections === 'boolean') update.watch = row.watch_corrections;
  return { kind: 'cloud', update };
}

/** The `settings` row a push writes, without the watch column that some projects lack. */
export function settingsRow(userId: string, values: SyncedValues, now: Date) {
  return {
    user_id: userId,
    my_words: values.myWords,
    snippets: values.snippets,
    replacements: values.replacements,
    language: values.language,
    autolearn: values.autolearn,
    updated_at: now.toISOString(),
  };
}
