// What the console says about the user's data, made from what the service
// says it does (engine/deployment), so every sentence is true of the
// deployment it runs against. The consents' texts are here too.
import { staysOnThisMachine, type Deployment, type DeploymentState } from '../engine/deployment';

/** Where the service keeps the dictations. */
function whereKept(d: Deployment): string {
  const account = d.accounts ? ', under your account' : '';
  if (d.store.kind === 'sqlite') {
    return d.loopbackOnly && !d.accounts
      ? 'Your dictations stay on this computer, in a file only your user can read.'
      : `Your dictations are kept on the computer that runs this Voxlet service, in a file only the service's user can read${account}.`;
  }
  return d.store.local
    ? `Your dictations are kept in a database on the computer that runs this Voxlet service${account}.`
    : `Your dictations are kept in this Voxlet service's database server${account}.`;
}

/** Who else takes part: other computers, the sign-in service, the engines. */
function whoReceives(d: Deployment): string[] {
  const out: string[] = [];
  if (!d.loopbackOnly) out.push('This Voxlet service can be reached from other computers, not only from the one it runs on.');
  if (d.accounts) out.push('Your sign-in, your settings and your word lists are kept by the account service this deployment uses.');
  out.push(d.speech.engine === 'upstream'
    ? `Each recording is sent to the speech engine at ${d.speech.host ?? 'the address this service is set up with'} to be transcribed.`
    : 'Recordings are transcribed by the Voxlet service itself.');
  out.push(d.cleanup.engine === 'upstream'
    ? `Each transcript is sent to the chat model at ${d.cleanup.host ?? 'the address this service is set up with'} to be tidied, with your word list, your replacements and the name of the app you dictated into.`
    : 'The clean-up follows fixed rules inside the Voxlet service.');
  return out;
}

/** The privacy note of Settings, sentence by sentence. `consoleAccounts`: the console itself
 *  signs in to an account service, whatever the service does. */
export function privacySentences(state: DeploymentState, consoleAccounts = false): string[] {
  if (state === 'unknown') return [];
  if (state === 'unreachable') return [privacyTexts.unreachable];
  if (consoleAccounts && !state.accounts) return [whereKept(state), ...whoReceives({ ...state, accounts: true })];
  if (staysOnThisMachine(state)) {
    // Engines on this machine are still named: the user set them up and may want to know.
    const engines = whoReceives(state).filter((s) => s.startsWith('Each'));
    return [whereKept(state), ...engines, 'Nothing leaves this machine.'];
  }
  return [whereKept(state), ...whoReceives(state)];
}

export const privacyTexts = {
  unreachable: 'The Voxlet service did not say what it does with your data; the privacy notice on its website describes each setup.',
  tourAfter: 'Change any of this in Settings → Data & privacy.',
} as const;

/** The three consents: the name in bold, then the text, in the Settings tab and in the tour.
 *  `storage` has a second pair for a service without accounts, where it cannot be switched off. */
export const consentTexts = {
  consent_training: {
    name: 'Help improve Voxlet',
    settings: ' — my transcripts and corrections may be used to improve recognition. This Voxlet does not use them for that yet; the switch keeps your choice. Off unless you turn it on.',
    tour: ' — transcripts and corrections may be used to improve recognition. Off unless you turn it on.',
  },
  consent_storage: {
    name: 'Store my dictation content',
    settings: ' — keep the transcript, the text and the recording of each dictation, for the History, sync across your devices and Extract audio. Off = the text is written and pasted, then discarded; only word counts are kept, for the statistics.',
    tour: ' — transcripts, texts and recordings, for your History and Extract audio.',
    localSettings: ' — the Voxlet service keeps the transcript, the text and the recording of each dictation, for the History and Extract audio. Without an account this is always on: delete a dictation from the History, or everything with "Delete my data".',
    localTour: ' — the Voxlet service keeps transcripts, texts and recordings for your History and Extract audio.',
  },
  consent_audio_eval: {
    name: 'Contribute my recordings',
    settings: ' — keep the recording of each dictation even with content storage off, so it can be used to check recognition accuracy. Off unless you turn it on.',
    tour: ' — recordings kept to check accuracy, even with content storage off. Off unless you turn it on.',
  },
} as const;
