// The Settings tab's, the statistics card's and the data deletion's texts,
// exactly as the console shows them.

export const settingsTexts = {
  title: 'Settings',
  general: 'General',
  language: 'Dictation language',
  languageHint: 'Pins recognition — prevents wrong-language output on short phrases.',
  shortcut: 'Shortcut',
  shortcutHint: { before: 'Hold ', after: ' in any app.' },
  /** Where the desktop owns the key: after the hint. */
  shortcutDesktop: ' Your desktop keeps this shortcut: change “Voxlet push-to-talk” in its settings.',
  shortcutToggle: 'This desktop gives Voxlet no shortcut of its own: bind voxlet --toggle to a shortcut in the desktop’s settings. One press starts dictating, the next stops.',
  desktop: 'Desktop',
  latency: 'Latency details',
  latencyHint: 'Show per-round timing under the record button (transcription vs writing).',
  keepClipboard: 'Keep dictated text on the clipboard',
  keepClipboardHint: 'After a paste, leave the dictated text on the clipboard instead of putting back what you had copied.',
  showWords: 'Show words as you speak',
  showWordsHint: 'While you speak, the pill shows the last words heard, with a speech engine that recognises as you talk (the offline one does). Only the finished text is pasted.',
  onboarding: 'Onboarding',
  onboardingHint: 'Replay the setup tour — mic test, shortcut test, first dictation.',
  replay: 'Replay',
  account: 'Account',
  notSignedIn: 'Not signed in',
  /** Without an account service: everything is kept by the service on this computer. */
  local: 'Local — no account needed',
  signIn: 'Sign in',
  signOut: 'Sign out',
  privacy: 'Data & privacy',
} as const;

/** The Shortcut row's change of the chord. */
export const shortcutTexts = {
  /** In place of the key caps where the desktop owns the key and does not say which it is. */
  desktopUnnamed: 'your desktop’s key for “Voxlet push-to-talk” (set in its settings)',
  /** Between two keys the desktop gives the shortcut. */
  or: ' or ',
  change: 'Change',
  cancel: 'Cancel',
  saving: 'Saving…',
  listening: 'Press the new shortcut — Esc cancels.',
  changed: 'Saved — the new shortcut works in every app now.',
  /** At start the chord was held by another program, so none works yet. */
  taken: (chord: string) => `${chord} is taken by another program — press the shortcut you want to use.`,
  refused: {
    bare: 'Hold Ctrl, Alt or Super with the key — a key on its own would type into your apps.',
    shiftOnly: 'Shift alone is not enough — add Ctrl, Alt or Super.',
    key: 'That key cannot be part of a shortcut — use a letter, a digit, F1–F24, Space, Enter, Tab or an arrow key.',
  },
} as const;

export { consentTexts } from './privacy';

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
