// Builds what the Settings tab and the tour's consent step call: the consent
// update, the data deletion on the service, sign-out, the tour's replay and,
// inside the host, the change of the push-to-talk chord.
import { effect } from '@preact/signals';
import type { SupabaseClient } from '@supabase/supabase-js';
import { emit, listen } from '../bridge/host';
import type { Cloud } from '../engine/cloud';
import { isSupabaseConfigured } from '../engine/config';
import { DataDeletion } from '../engine/deletion';
import type { ServiceClient } from '../engine/requests';
import type { Shell } from '../engine/shell';
import { shortcut as chordInUse, ShortcutChange, shortcutTaken } from '../engine/shortcut';
import { shortcutTexts } from '../texts/settings';
import type { Tour } from '../engine/tour';
import { devLog } from '../log';
import type { SettingsView } from '../views/SettingsTab';

export interface SettingsDeps {
  client(): Promise<SupabaseClient>;
  /** The service's requests, with the page's token. */
  service: Pick<ServiceClient, 'postEmpty'>;
  /** The page's frame: a chord that cannot be had opens Settings. */
  shell: Pick<Shell, 'selectTab'>;
  cloud: Pick<Cloud, 'consent' | 'updateConsent'>;
  tour: Pick<Tour, 'replay'>;
  /** True inside the desktop host, the only place the chord can be changed. */
  host: boolean;
  /** After "Delete my data": the rounds the console still waits to save go too. */
  erased?(): void;
}

export interface SettingsSetup extends SettingsView {
  dispose(): void;
}

/** While the Shortcut row listens, every keydown of the page goes to it first
 *  (and no further), and the window losing the keyboard ends the listening:
 *  the keys would go to another application by then. */
function wireShortcut(change: ShortcutChange, selectTab: Shell['selectTab']): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!change.key(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const onBlur = () => change.cancel();
  const stopAnswers = listen('shortcut', (payload) => change.answer(payload));
  // No chord works (the host's was taken at start): the Settings row asks for one at once.
  const stopTaken = effect(() => {
    if (!shortcutTaken.value) return;
    selectTab('settings');
    change.ask(shortcutTexts.taken(chordInUse.peek()));
  });
  const stopEffect = effect(() => {
    if (change.state.value !== 'listening') return;
    addEventListener('keydown', onKey, true);
    addEventListener('blur', onBlur);
    return () => {
      removeEventListener('keydown', onKey, true);
      removeEventListener('blur', onBlur);
    };
  });
  return () => {
    change.cancel();
    stopEffect();
    stopTaken();
    stopAnswers();
  };
}

export function setupSettings(deps: SettingsDeps): SettingsSetup {
  const deletion = new DataDeletion({ post: deps.service.postEmpty, erased: () => deps.erased?.() });
  let signingOut = false;
  const shortcut = deps.host
    ? new ShortcutChange({
      send: (chord) => emit('shortcut-set', { chord }),
      capture: (active) => emit('shortcut-capture', { active }),
    })
    : undefined;
  const stopShortcut = shortcut ? wireShortcut(shortcut, deps.shell.selectTab) : () => {};
  return {
    ...(shortcut && { shortcut }),
    dispose: stopShortcut,
    consent: deps.cloud.consent,
    local: !isSupabaseConfigured(),
    setConsent: (column, value) => { void deps.cloud.updateConsent(column, value); },
    deletion,
    replayTour: () => deps.tour.replay(),
    signIn: () => { if (isSupabaseConfigured()) location.assign('/sign-in/'); },
    // The session tracking sees the session end and takes the page to /sign-in;
    // the local preferences stay as they are.
    signOut: () => {
      if (!isSupabaseConfigured() || signingOut) return;
      signingOut = true;
      void (async () => {
        try {
          const auth = (await deps.client()).auth;
          const { error } = await auth.signOut();
          // Signing out everywhere needs the project; when it cannot be reached,
          // this device still forgets its session rather than keep the user in.
          if (error) await auth.signOut({ scope: 'local' });
        } catch (error) {
          devLog.detail('settings: signing out', error);
        } finally {
          signingOut = false;
        }
      })();
    },
  };
}
