// The Settings tab's, the statistics card's and the data deletion's texts,
// exactly as the console shows them.

export const settingsTexts = {
  title: 'Settings',
  general: 'General',
  language: 'Dictation language',
  languageHint: 'Pins recognition — prevents wrong-language output on short phrases.',
  shortcut: 'Shortcut',
  shortcutHint: { before: 'Hold ', after: ' in any app.' },
  shortcutToggle: 'This desktop gives Voxlet no shortcut of its own: bind voxlet --toggle to a shortcut in the desktop’s settings. One press starts dictating, the next stops.',
  desktop: 'Desktop',
  latency: 'Latency details',
  latencyHint: 'Show per-round timing under the record button (transcription vs writing).',
  onboarding: 'Onboarding',
  onboardingHint: 'Replay the setup tour — mic test, shortcut test, first dictation.',
  replay: 'Replay',
  account: 'Account',
  notSignedIn: 'Not signed in',
  signOut: 'Sign out',
  privacy: 'Data & privacy',
  privacyNote: 'Everything you store is encrypted in transit and at rest. Our AI providers never train on your data.',
} as const;

/** The Shortcut row's change of the chord. */
export const shortcutTexts = {
  change: 'Change',
  cancel: 'Cancel',
  saving: 'Saving…',
  listening: 'Press the new shortcut — Esc cancels.',
  changed: 'Saved — the new shortcut works in every app now.',
  refused: {
    bare: 'Hold Ctrl, Alt or Super with the key — a key on its own would type into your apps.',
    shiftOnly: 'Shift alone is not enough — add Ctrl, Alt or Super.',
    key: 'That key cannot be part of a shortcut — use a letter, a digit, F1–F24, Space, Enter, Tab or an arrow key.',
  },
} as const;

/** The three consents: the name in bold, then the text, in the Settings tab and in the tour. */
export const consentTexts = {
  consent_training: {
    name: 'Help improve Voxlet',
    settings: ' — my transcripts and corrections may improve the AI (never sold, never used by third parties)',
    tour: ' — transcripts and corrections may improve the AI. Never sold, never used by third parties.',
  },
  consent_storage: {
    name: 'Store my dictation content',
    settings: "— history, cross-device sync, and each round's audio (so Extract audio works). Off = processed and discarded.",
    tour: "— history, cross-device sync, and each round's audio.",
  },
  consent_audio_eval: {
    name: 'Contribute my recordings',
    settings: ' — audio of my dictations may be kept (encrypted) to evaluate and improve accuracy. Off unless you turn it on.',
    tour: ' — audio kept (encrypted) to evaluate accuracy. Off unless you turn it on.',
  },
} as const;

export const deletionTexts = {
  button: 'Delete my data',
  armed: 'Click again to erase my dictation data',
  failed: 'Deletion failed — try again.',
  erased: (events: number, clips: number) => `Erased: ${events} dictations, ${clips} contributed clips.`,
} as const;

export const statsTexts = {
  totalWords: 'total words',
  wpm: 'wpm',
  noWpm: '—',
  streak: 'day streak',
  flame: ' 🔥',
  week: ' words this week',
} as const;
