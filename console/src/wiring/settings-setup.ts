// Builds what the Settings tab and the tour's consent step call: the consent
// update, the data deletion on the service, sign-out and the tour's replay.
import type { SupabaseClient } from '@supabase/supabase-js';
import type { Cloud } from '../engine/cloud';
import { isSupabaseConfigured } from '../engine/config';
import { DataDeletion } from '../engine/deletion';
import { postEmpty } from '../engine/requests';
import type { Tour } from '../engine/tour';
import { devLog } from '../log';
import type { SettingsView } from '../views/SettingsTab';

export interface SettingsDeps {
  client(): Promise<SupabaseClient>;
  cloud: Pick<Cloud, 'consent' | 'updateConsent'>;
  tour: Pick<Tour, 'replay'>;
}

export function setupSettings(deps: SettingsDeps): SettingsView {
  const deletion = new DataDeletion({ post: postEmpty });
  let signingOut = false;
  return {
    consent: deps.cloud.consent,
    setConsent: (column, value) => { void deps.cloud.updateConsent(column, value); },
    deletion,
    replayTour: () => deps.tour.replay(),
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
