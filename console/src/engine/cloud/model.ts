// The console's side of the user's cloud records: the profile with its consents and
// tour mark, the statistics, the stored dictations and the synchronised settings.
// Every operation runs as the signed-in user on the page's shared Supabase client;
// the project's row-level security limits each read to that user's own rows.

import { signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { SupabaseClient } from '@supabase/supabase-js';
import { devLog } from '../../log';
import type { KeyValueStore } from '../prefs';
import { realTimers, type Timers } from '../timers';
import {
  CONSENT_COLUMNS,
  HISTORY_COLUMNS,
  HISTORY_LIMIT,
  LOCAL_CONSENT_KEY,
  PROFILE_COLUMNS,
  SETTINGS_COLUMNS,
  SETTINGS_COLUMNS_WITHOUT_WATCH,
  consentFromProfile,
  consentWith,
  decideSettings,
  historyFromRows,
  isRow,
  localConsent,
  settingsRow,
  statsFromAnswer,
  type ConsentColumn,
  type ConsentRecord,
  type HistoryEntry,
  type StatsRecord,
  type SyncedValues,
} from './records';

export const SETTINGS_PUSH_DELAY_MS = 1200;

function readLocal(store: KeyValueStore | null | undefined): string | null {
  try { return store?.getItem(LOCAL_CONSENT_KEY) ?? null; } catch { return null; }
}

/** The preference store's side of the sync: its in-memory values and its setters. */
export interface SyncedPrefs {
  values(): SyncedValues;
  setMyWords(text: string): void;
  setSnippets(text: string): void;
  setReplacements(text: string): void;
  setLanguage(code: string): void;
  setAutolearn(on: boolean): void;
  /** Sets the field-watch switch (and tells the host) and stores it, without scheduling a push. */
  setWatchAndStore(on: boolean): void;
  /** Whether this device has already finished the onboarding tour; read afresh each time. */
  onboardedHere(): boolean;
}

export interface CloudDeps {
  /** Whether Supabase is configured at all; without it nothing is read or written. */
  configured(): boolean;
  /** The page's shared Supabase client; asked for only when configured. */
  client(): Promise<SupabaseClient>;
  accessToken: ReadonlySignal<string | null>;
  userId: ReadonlySignal<string | null>;
  prefs: SyncedPrefs;
  /** Replaces the whole history list, newest first. */
  replaceHistory(entries: HistoryEntry[]): void;
  /** Opens the onboarding tour; an open tour stays where it is. */
  openTour(): void;
  /** The developer log; the settings push is the only writer. */
  log?(message: string): void;
  now?(): Date;
  timers?: Timers;
  consent?: Signal<ConsentRecord>;
  stats?: Signal<StatsRecord | null>;
  /** Without Supabase there is no profile: the consents live in the page's local storage. */
  localStore?: KeyValueStore | null;
}

export interface Cloud {
  /** Empty until the profile has been read. */
  readonly consent: ReadonlySignal<ConsentRecord>;
  /** Null until the first statistics answer. */
  readonly stats: ReadonlySignal<StatsRecord | null>;
  /** True while a settings pull applies cloud values; setters must not push then. */
  readonly applying: ReadonlySignal<boolean>;
  refreshProfile(): Promise<void>;
  loadHistory(): Promise<void>;
  pullSettings(): Promise<void>;
  scheduleSettingsPush(): void;
  updateConsent(column: ConsentColumn, value: boolean): Promise<void>;
  finishTour(): void;
  /** Cancels a pending push; used when the page goes away. */
  dispose(): void;
}

export function createCloud(deps: CloudDeps): Cloud {
  const consent = deps.consent ?? signal<ConsentRecord>({});
  // Without an account the record is the device's own, read at once.
  if (!deps.configured()) consent.value = localConsent(readLocal(deps.localStore));
  const stats = deps.stats ?? signal<StatsRecord | null>(null);
  const applying = signal(false);
  const timers = deps.timers ?? realTimers;
  const now = deps.now ?? (() => new Date());
  const log = deps.log ?? devLog.report;
  let pendingPush: unknown = null;

  /** The client when the user's rows may be touched: configured and a token cached. */
  async function signedInClient(): Promise<SupabaseClient | null> {
    if (!deps.configured() || !deps.accessToken.peek()) return null;
    try {
      return await deps.client();
    } catch {
      return null;
    }
  }

  async function readStats(client: SupabaseClient): Promise<void> {
    try {
      const { data, error } = await client.rpc('dictation_stats');
      if (error) return;
      const record = statsFromAnswer(data);
      if (record) stats.value = record;
    } catch {
      // A failed read keeps the previous figures.
    }
  }

  async function refreshProfile(): Promise<void> {
    const client = await signedInClient();
    if (!client) return;
    try {
      const { data, error } = await client.from('profiles').select(PROFILE_COLUMNS).maybeSingle();
      // More than one row is refused by the client as an error; it counts as no row.
      if (error && error.code !== 'PGRST116') return;
      void readStats(client);
      if (error || !isRow(data)) return;
      consent.value = consentFromProfile(data, consent.peek());
      if (data.onboarded_at == null && !deps.prefs.onboardedHere()) deps.openTour();
    } catch {
      // Background work: a failure ends the refresh without a word.
    }
  }

  async function loadHistory(): Promise<void> {
    const client = await signedInClient();
    if (!client) return;
    try {
      const { data, error } = await client
        .from('dictation_events')
        .select(HISTORY_COLUMNS)
        .order('created_at', { ascending: false })
        .limit(HISTORY_LIMIT);
      if (error || !Array.isArray(data)) return;
      deps.replaceHistory(historyFromRows(data));
    } catch {
      // The list stays as it was.
    }
  }

  async function readSettingsRow(client: SupabaseClient, columns: string): Promise<Record<string, unknown> | null> {
    try {
      const { data, error } = await client.from('settings').select(columns).maybeSingle();
      return !error && isRow(data) ? data : null;
    } catch {
      return null;
    }
  }

  async function pullSettings(): Promise<void> {
    const client = await signedInClient();
    if (!client) return;
    // A project whose table lacks the watch column answers the full read with an error.
    const row =
      (await readSettingsRow(client, SETTINGS_COLUMNS)) ?? (await readSettingsRow(client, SETTINGS_COLUMNS_WITHOUT_WATCH));
    if (!row) return;
    const decision = decideSettings(row);
    if (decision.kind === 'device') {
      scheduleSettingsPush();
      return;
    }
    const { update } = decision;
    applying.value = true;
    try {
      // A fixed order: the three texts, the language, then the switches.
      if (update.myWords !== undefined) deps.prefs.setMyWords(update.myWords);
      if (update.snippets !== undefined) deps.prefs.setSnippets(update.snippets);
      if (update.replacements !== undefined) deps.prefs.setReplacements(update.replacements);
      if (update.language !== undefined) deps.prefs.setLanguage(update.language);
      if (update.autolearn !== undefined) deps.prefs.setAutolearn(update.autolearn);
      if (update.watch !== undefined) deps.prefs.setWatchAndStore(update.watch);
    } catch {
      // Background work never throws into the page.
    } finally {
      // Cleared whatever happened, or no later change would ever push again.
      applying.value = false;
    }
  }

  function scheduleSettingsPush(): void {
    if (!deps.configured() || !deps.userId.peek() || applying.peek()) return;
    if (pendingPush !== null) timers.clear(pendingPush);
    pendingPush = timers.set(() => {
      pendingPush = null;
      void pushSettings();
    }, SETTINGS_PUSH_DELAY_MS);
  }

  async function pushSettings(): Promise<void> {
    const userId = deps.userId.peek();
    if (!userId) return;
    // The values are read now, when the timer fires, not when the push was armed.
    const values = deps.prefs.values();
    const row = settingsRow(userId, values, now());
    try {
      const client = await deps.client();
      const first = await client.from('settings').upsert({ ...row, watch_corrections: values.watch });
      if (!first.error) return;
      let message = first.error.message ?? String(first.error);
      if (message.includes('watch_corrections')) {
        const second = await client.from('settings').upsert(row);
        if (!second.error) return;
        message = second.error.message ?? String(second.error);
      }
      log(`settings push failed: ${message}`);
    } catch (err) {
      log(`settings push failed: ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  async function updateConsent(column: ConsentColumn, value: boolean): Promise<void> {
    // Only the three consent columns may be written, whatever a caller passes in.
    if (!(column in CONSENT_COLUMNS) || typeof value !== 'boolean') return;
    consent.value = consentWith(consent.peek(), column, value);
    if (!deps.configured()) {
      try { deps.localStore?.setItem(LOCAL_CONSENT_KEY, JSON.stringify(consent.peek())); } catch { /* kept for this page */ }
      return;
    }
    try {
      const client = await deps.client();
      const { data } = await client.auth.getUser();
      const id = data?.user?.id;
      if (!id) return;
      await client.from('profiles').update({ [column]: value }).eq('id', id);
    } catch {
      // The toggle keeps the new value; the next refresh brings back what is stored.
    }
  }

  function finishTour(): void {
    const userId = deps.userId.peek();
    if (!deps.configured() || !userId) return;
    const at = now().toISOString();
    // Nobody waits for this write; its failure is dropped like every profile write.
    deps
      .client()
      .then((client) => client.from('profiles').update({ onboarded_at: at }).eq('id', userId))
      .then(undefined, () => undefined);
  }

  function dispose(): void {
    if (pendingPush !== null) timers.clear(pendingPush);
    pendingPush = null;
  }

  return {
    consent,
    stats,
    applying,
    refreshProfile,
    loadHistory,
    pullSettings,
    scheduleSettingsPush,
    updateConsent,
    finishTour,
    dispose,
  };
}
