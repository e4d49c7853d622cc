// The onboarding tour's texts, exactly as the console shows them.

export const tourTexts = {
  back: '← Back',
  welcome: {
    line1: 'Your voice,',
    line2: 'in writing.',
    body: "Two minutes of setup and you'll be dictating into any app on this computer — cleaned, punctuated, finished.",
    button: "Let's set you up",
  },
  mic: {
    heading: 'Test your microphone',
    body: 'Say something out loud — anything. Do the bars dance?',
    tip: 'Pick the right microphone in your sound settings (wired or built-in beats Bluetooth), then speak again — the bars should follow your voice.',
    no: 'No',
    yes: 'Yes, they dance',
  },
  shortcut: {
    heading: 'Try the shortcut',
    before: 'Hold ',
    after: ' — it works in every app on this computer.',
    toggle: 'Press the shortcut you bound to voxlet --toggle in your desktop’s settings — it works in every app on this computer.',
    waiting: 'Waiting for the keys…',
    lit: 'It lit up — continue',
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
    after: ', answer Ana out loud, release.',
    toggle: 'Press your voxlet --toggle shortcut, answer Ana out loud, press it again.',
    from: 'Ana',
    message: 'E aí, tudo pronto para amanhã?',
    skip: 'Skip',
    done: 'Well done — continue',
    waiting: 'Hold the keys and speak',
  },
  list: {
    headingBefore: 'Now dictate a ',
    headingEmphasis: 'list',
    body: 'Say: "cria uma lista de compras: pão, leite e ovos" — Voxlet shapes lists as you speak. (It hears whispers too — try that later at your desk.)',
    placeholder: 'Your whispered list appears here…',
    skip: 'Skip',
    done: 'Continue',
    waiting: 'Say the list out loud',
  },
  consent: {
    heading: 'You control your data',
    button: 'Continue',
  },
  done: {
    heading: "You're ready.",
    before: 'Hold ',
    after: ' in WhatsApp, your email, your notes — anywhere you type, speak instead.',
    toggle: 'Press your voxlet --toggle shortcut in WhatsApp, your email, your notes — anywhere you type, speak instead — and press it again when you are done.',
    button: 'Start dictating',
  },
} as const;
