// The page's cloud records. The /app page installs one instance at start
// (see app/cloud-setup.ts); everything else calls the plain functions below,
// which do nothing until then, and reads the consent and statistics signals.

import { signal, type ReadonlySignal } from '@preact/signals';
import { createCloud, type Cloud, type CloudDeps } from './cloud/model';
import type { ConsentColumn, ConsentRecord, HistoryEntry, StatsRecord } from './cloud/records';

export type { Cloud, CloudDeps, SyncedPrefs, Timers } from './cloud/model';
export { SETTINGS_PUSH_DELAY_MS, createCloud } from './cloud/model';
export type { ConsentColumn, ConsentRecord, HistoryEntry, StatsRecord, SyncedValues } from './cloud/records';
export { CONSENT_DEFAULTS } from './cloud/records';

const consentRecord = signal<ConsentRecord>({});
const statsRecord = signal<StatsRecord | null>(null);

/** The privacy consents: empty until the profile has been read (screens then show on, on, off). */
export const consent: ReadonlySignal<ConsentRecord> = consentRecord;
/** The statistics record: null before the first answer, when the card is not shown. */
export const stats: ReadonlySignal<StatsRecord | null> = statsRecord;

let current: Cloud | null = null;
let historyReplacer: (entries: HistoryEntry[]) => void = () => {};
let tourOpener: () => void = () => {};

/** The owner of the page's history list registers how to replace it. */
export function setHistoryReplacer(fn: ((entries: HistoryEntry[]) => void) | null): void {
  historyReplacer = fn ?? (() => {});
}

/** The onboarding tour registers how to open it; the profile refresh calls it for a new user. */
export function setTourOpener(fn: (() => void) | null): void {
  tourOpener = fn ?? (() => {});
}

export type PageCloudDeps = Omit<CloudDeps, 'consent' | 'stats' | 'replaceHistory' | 'openTour'>;

/** Installs the page's instance; the consent and statistics signals above are its state. */
export function installCloud(deps: PageCloudDeps): Cloud {
  current?.dispose();
  current = createCloud({
    ...deps,
    consent: consentRecord,
    stats: statsRecord,
    replaceHistory: (entries) => historyReplacer(entries),
    openTour: () => tourOpener(),
  });
  return current;
}

/** Reads the profile (consents, tour mark) and then the statistics. Called after rounds, retries, focus. */
export function refreshProfile(): Promise<void> {
  return current?.refreshProfile() ?? Promise.resolve();
}

/** Replaces the history list with the newest stored dictations. */
export function loadHistory(): Promise<void> {
  return current?.loadHistory() ?? Promise.resolve();
}

/** Applies the cloud settings row, or schedules a push of the device's values. */
export function pullSettings(): Promise<void> {
  return current?.pullSettings() ?? Promise.resolve();
}

/** Arms the debounced settings push; the preference setters call this after each change. */
export function scheduleSettingsPush(): void {
  current?.scheduleSettingsPush();
}

/** A consent toggle from Settings or the tour. */
export function updateConsent(column: ConsentColumn, value: boolean): Promise<void> {
  return current?.updateConsent(column, value) ?? Promise.resolve();
}

/** Records in the profile that the tour was finished. */
export function finishTour(): void {
  current?.finishTour();
}
