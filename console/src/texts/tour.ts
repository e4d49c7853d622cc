// The onboarding tour's texts, exactly as the console shows them.

/** What the practice steps ask the user to say, in one dictation language. */
export interface TourPrompts {
  /** Who the practice message comes from, and the message to answer. */
  from: string;
  message: string;
  /** The list to say out loud, as the rules clean-up shapes it into items. */
  list: string;
}

/** The practice prompts per dictation language; another language is added here. */
export const tourPrompts: Readonly<Record<string, TourPrompts>> = {
  en: {
    from: 'Sam',
    message: 'Are we still on for lunch tomorrow?',
    list: 'number one milk, number two eggs, number three bread',
  },
};

/** The prompts in `language` (a code such as "en" or "pt-BR") where they exist, else in English. */
export function promptsFor(language: string): TourPrompts {
  return tourPrompts[language.toLowerCase().split(/[-_]/)[0]!] ?? tourPrompts.en!;
}

export const tourTexts = {
  back: '← Back',
  skip: 'Skip',
  welcome: {
    line1: 'Your voice,',
    line2: 'in writing.',
    body: "Two minutes of setup and you'll be dictating into any app on this computer — cleaned, punctuated, finished.",
    button: "Let's set you up",
  },
  mic: {
    heading: 'Test your microphone',
    body: 'Say something out loud — anything. The bars follow your voice, and the tour goes on once it hears you.',
    listening: 'Listening…',
    heard: 'Heard you — continue',
    no: 'No',
    tip: 'Pick the right microphone in your sound settings (wired or built-in beats Bluetooth), then speak again — the bars should follow your voice.',
    device: 'Microphone',
    defaultDevice: 'The system default',
    unnamed: (n: number) => `Microphone ${n}`,
    volumeControl: 'Open the volume control',
  },
  shortcut: {
    heading: 'Try the shortcut',
    before: 'Hold ',
    after: ' — it works in every app on this computer.',
    toggle: 'Press the shortcut you bound to voxlet --toggle in your desktop’s settings — it works in every app on this computer.',
    waiting: 'Waiting for the keys…',
    waitingToggle: 'Waiting for the shortcut…',
    lit: 'It lit up — continue',
    change: 'Change',
  },
  language: {
    heading: 'Your language',
    body: 'Pinning your language keeps recognition sharp on short phrases. You can add or change it anytime in Settings.',
    label: 'Dictation language',
    button: 'Continue',
  },
  practice: {
    heading: 'Send your first message',
    before: 'Hold ',
    after: (from: string) => `, answer ${from} out loud, release.`,
    toggle: (from: string) => `Press your voxlet --toggle shortcut, answer ${from} out loud, press it again.`,
    done: 'Well done — continue',
    waiting: 'Hold the keys and speak',
    waitingToggle: 'Press the shortcut and speak',
  },
  list: {
    headingBefore: 'Now dictate a ',
    headingEmphasis: 'list',
    body: (list: string) => `Say: "${list}" — Voxlet turns numbered items into a list as you speak.`,
    placeholder: 'Your list appears here…',
    done: 'Continue',
    waiting: 'Say the list out loud',
    notList: 'That came out as one line, not a list. Say "number one" (or "bullet point") before each item.',
    tryAgain: 'Try again',
  },
  consent: {
    heading: 'You control your data',
    button: 'Continue',
  },
  done: {
    heading: "You're ready.",
    before: 'Hold ',
    after: ' in your browser, your mail, a terminal or a text editor — anywhere you type, speak instead.',
    toggle: 'Press your voxlet --toggle shortcut in your browser, your mail, a terminal or a text editor — anywhere you type, speak instead — and press it again when you are done.',
    button: 'Start dictating',
  },
} as const;
