// The line under the dictation-language list: which engine listens and what
// it hears, exactly as the console shows it.
import type { Listener } from '../engine/languages';

export const languageTexts = {
  offline: 'Heard by the offline recogniser on this computer — English only.',
  /** The offline recogniser of a service that other computers reach too. */
  offlineService: 'Heard by the Voxlet service’s own offline recogniser — English only.',
  /** A code still stored from another engine, shown in the list as it is. */
  notHeard: (label: string) => `${label} (not heard by this engine)`,
  unreachable: 'Which languages are heard depends on the Voxlet service, which is not answering.',
} as const;

/** The line for the engine that listens; null while the service has not answered. */
export function listenerLine(listener: Listener): string | null {
  switch (listener.kind) {
    case 'unknown': return null;
    case 'unreachable': return languageTexts.unreachable;
    case 'offline': return listener.local ? languageTexts.offline : languageTexts.offlineService;
    case 'upstream': {
      const who = listener.host ? `the speech engine at ${listener.host}` : 'the speech engine this service uses';
      const what = listener.languages === 'any' ? 'any of these languages' : 'the languages listed';
      const detect = listener.autoDetect ? ', and it can detect the language by itself' : '';
      return `Heard by ${who} — ${what}${detect}.`;
    }
  }
}
