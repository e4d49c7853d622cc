// The page's cloud records: the profile (consents, tour mark, statistics), the
// settings sync and the stored history. The page's composition root creates
// one instance with createCloud and hands it to whoever needs it.
export type { Cloud, CloudDeps, SyncedPrefs } from './cloud/model';
export { SETTINGS_PUSH_DELAY_MS, createCloud } from './cloud/model';
export type { ConsentColumn, ConsentRecord, HistoryEntry, StatsRecord, SyncedValues } from './cloud/records';
export { CONSENT_COLUMNS, CONSENT_DEFAULTS } from './cloud/records';
