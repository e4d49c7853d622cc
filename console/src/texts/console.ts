// The console frame's and the editors' own texts, exactly as the console shows them.

import { version } from '../version';

export const texts = {
  brand: 'Voxlet',
  nav: {
    dictation: 'Dictation', dictionary: 'Dictionary', snippets: 'Snippets',
    insights: 'Insights', style: 'Style', scratchpad: 'Scratchpad', settings: 'Settings',
  },
  /** The menu button that opens the navigation on a narrow window. */
  menu: 'Menu',
  dismiss: 'dismiss',
  titlebar: { minimize: 'Minimize', maximize: 'Maximize', close: 'Close' },
  /** What the host reports about the desktop and the local service. */
  host: {
    serviceMissing: (address: string) => `The Voxlet service is not running at ${address}.`,
    serviceMissingHint: ' Dictation needs it: start voxlet-service, then try again.',
    trayMissing:
      'There is no tray on this desktop, so Voxlet keeps this window open. Closing it ends Voxlet.',
  },
  /** The sidebar's foot line with the release number. */
  version: (number: string) => `Voxlet ${number}`,
  dictionary: {
    title: 'Dictionary',
    subBefore: 'Voxlet spells the way ',
    subEmphasis: 'you',
    subAfter: ' do.',
    myWords: 'My words',
    myWordsHint:
      "Names, brands, and jargon the transcriber keeps getting wrong — one per line. They'll be spelled exactly as written here.",
    myWordsPlaceholder: 'Voxlet\nAcme\nInês',
    replacements: 'Replacements',
    replacementsHintStart: 'Always write it this way: ',
    replacementsSample: 'wrong = right',
    replacementsHintMiddle: ', one per line — for words that keep coming out wrong, e.g. ',
    replacementsExampleA: 'tarifasso = tarifaço',
    replacementsJoin: ' or ',
    replacementsExampleB: 'btw = by the way',
    replacementsPlaceholder: 'tarifasso = tarifaço\nbtw = by the way',
  },
  snippets: {
    title: 'Snippets',
    sub: 'Say the trigger, get the full text.',
    hintStart: 'One per line: ',
    hintSample: 'trigger = what it expands to',
    hintEnd: '. Say exactly the trigger as a whole dictation and the expansion is written instead.',
    placeholder:
      'calendar = Here is my booking link — pick any time that suits you: https://cal.example.com/ana\nsignature = Best regards, Ana Souza',
  },
  download: {
    headingLine1: 'Voxlet lives on',
    headingLine2: 'your desktop.',
    body:
      'Dictation happens in the app — hold a key in any program and your words land at the cursor, cleaned. ' +
      'This page is your account console: your words, snippets and settings, wherever you sign in.',
    /** The same without an account service: the page works with the service it was served by. */
    bodyLocal:
      'Dictation happens in the app — hold a key in any program and your words land at the cursor, cleaned. ' +
      'This page shows the words, snippets and settings your Voxlet service keeps.',
    /** On Linux the Debian package the site serves; elsewhere the landing page's download section. */
    linux: {
      button: 'Download for Linux (.deb)',
      href: `/download/voxlet_${version}_amd64.deb`,
      note: `v${version} · Debian 12 and derivatives, 64-bit PC`,
    },
    other: {
      button: 'Get Voxlet for Linux',
      href: '/#download',
      note: `v${version} · Voxlet runs on Linux desktops (X11)`,
    },
  },
  /** The label of the language drop-down next to the "Handsfree" toggle. */
  dictationLanguage: 'Language',
  dictationHint: {
    before: 'Hold the button or ', or: ' — or ', after: ' in any app',
    /** Where the chord is a desktop shortcut bound to `voxlet --toggle`. */
    toggle: ' — or, in any app, press the shortcut you bound to voxlet --toggle: once to start, again to stop',
  },
} as const;
