// Connects the page's cloud records to the page: the loads when the first
// session lookup finds a session, the profile refresh on every focus and
// visibility change, and the settings push behind every preference change.
import { installCloud, loadHistory, pullSettings, refreshProfile, scheduleSettingsPush } from '../engine/cloud';
import { pagePrefs } from '../engine/cloud/page-prefs';
import { setSettingsPushScheduler } from '../engine/prefs';
import { isSupabaseConfigured } from '../engine/config';
import { accessToken, onSessionFound, supabaseBrowser, userId } from '../engine/session';

export interface CloudPage {
  /** Gets `focus` events of the page's window. */
  window: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  /** Gets `visibilitychange` events of the page's document. */
  document: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
}

/** Installs the cloud records for this page; returns the function that undoes it. */
export function setupCloud(page: CloudPage = { window, document }): () => void {
  const cloud = installCloud({
    configured: isSupabaseConfigured,
    client: supabaseBrowser,
    accessToken,
    userId,
    prefs: pagePrefs,
  });
  setSettingsPushScheduler(scheduleSettingsPush);
  // Once per page, and only for a session found at start: a later sign-in
  // on the same page does not reload the records.
  const stopSessionFound = onSessionFound(() => {
    void refreshProfile();
    void pullSettings();
    void loadHistory();
  });
  // Consents and statistics follow other devices within one focus change,
  // whichever way the page's visibility goes.
  const refresh = () => void refreshProfile();
  page.window.addEventListener('focus', refresh);
  page.document.addEventListener('visibilitychange', refresh);
  return () => {
    page.window.removeEventListener('focus', refresh);
    page.document.removeEventListener('visibilitychange', refresh);
    stopSessionFound();
    setSettingsPushScheduler(null);
    cloud.dispose();
  };
}
