// Builds the page's cloud records and connects them to the page: the loads
// when the first session lookup finds a session, the profile refresh on every
// focus and visibility change, and the settings push behind every preference
// change.
import type { SupabaseClient } from '@supabase/supabase-js';
import { createCloud, type Cloud, type HistoryEntry } from '../engine/cloud';
import { pagePrefs } from '../engine/cloud/page-prefs';
import { isSupabaseConfigured } from '../engine/config';
import type { KeyValueStore, Prefs } from '../engine/prefs';
import type { Session } from '../engine/session';

export interface CloudPage {
  /** Gets `focus` events of the page's window. */
  window: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  /** Gets `visibilitychange` events of the page's document. */
  document: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
}

export interface CloudSetupDeps {
  /** The page's shared Supabase client. */
  client(): Promise<SupabaseClient>;
  /** The page's session: its token and user. */
  session: Pick<Session, 'accessToken' | 'userId'>;
  /** The page's preferences, which the settings sync reads and writes. */
  prefs: Prefs;
  /** The owner of the page's history list. */
  history: { replace(entries: readonly HistoryEntry[]): void };
  /** Opens the onboarding tour; nothing until the page has one. */
  openTour?(): void;
  page?: CloudPage;
  /** The page's local storage: the consents of a console without an account live there. */
  localStore?: KeyValueStore | null;
}

export interface CloudSetup {
  cloud: Cloud;
  /** For the preferences: arms the debounced settings push (nothing once disposed). */
  schedulePush(): void;
  /** For the session tracking: the loads for a session found at start. */
  onSessionFound(): void;
  dispose(): void;
}

/** Creates the page's cloud records; `dispose` undoes what this did. */
export function setupCloud(deps: CloudSetupDeps): CloudSetup {
  const page = deps.page ?? { window, document };
  const cloud = createCloud({
    configured: isSupabaseConfigured,
    client: deps.client,
    accessToken: deps.session.accessToken,
    userId: deps.session.userId,
    prefs: pagePrefs(deps.prefs),
    replaceHistory: (entries) => deps.history.replace(entries),
    openTour: () => deps.openTour?.(),
    localStore: deps.localStore ?? null,
  });
  let disposed = false;
  // Consents and statistics follow other devices within one focus change,
  // whichever way the page's visibility goes.
  const refresh = () => void cloud.refreshProfile();
  page.window.addEventListener('focus', refresh);
  page.document.addEventListener('visibilitychange', refresh);
  return {
    cloud,
    schedulePush: () => { if (!disposed) cloud.scheduleSettingsPush(); },
    // Once per page, and only for a session found at start: a later sign-in
    // on the same page does not reload the records.
    onSessionFound: () => {
      void cloud.refreshProfile();
      void cloud.pullSettings();
      void cloud.loadHistory();
    },
    dispose: () => {
      disposed = true;
      page.window.removeEventListener('focus', refresh);
      page.document.removeEventListener('visibilitychange', refresh);
      cloud.dispose();
    },
  };
}
