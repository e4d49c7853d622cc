// The Insights tab's texts, exactly as the console shows them.

export const insightsTexts = {
  title: 'Insights',
  sub: 'Your last 30 days of dictation, drawn from your history.',
  partial: (n: number) => `Drawn from your newest ${n} dictations: older ones of these 30 days are not counted.`,
  loading: 'Reading your stored rounds…',
  unavailable: 'Your stored rounds could not be read just now. They come back here once the Voxlet service answers.',
  emptyHeading: 'Nothing to draw yet',
  emptyBefore: 'Hold ',
  emptyAfter: ' in any app and speak. Each dictation Voxlet stores adds to these charts.',
  summary: (rounds: number, words: string) => `${rounds} ${rounds === 1 ? 'dictation' : 'dictations'}, ${words} words in the last 30 days`,
  wordsTitle: 'Words per day',
  wordsDesc: (total: string, best: string, bestDay: string) =>
    best === '0' ? `No words in the last 30 days.` : `${total} words in the last 30 days; the most, ${best}, on ${bestDay}.`,
  speedTitle: 'Speaking speed',
  speedDesc: (first: string, last: string) => `Words per minute on the days with timed dictations, from ${first} to ${last}.`,
  speedNone: 'No dictation in the last 30 days has a recording length, so there is no speed to draw.',
  savedTitle: 'Time saved',
  savedHint: (wpm: number) => `Speaking against typing the same words at ${wpm} words per minute.`,
  typing: (wpm: number) => `Typing at ${wpm} wpm`,
  speaking: 'Speaking',
  saved: (time: string) => `${time.charAt(0).toUpperCase()}${time.slice(1)} saved`,
  savedNone: 'No dictation in the last 30 days has a recording length yet.',
  appsTitle: 'Where you dictate',
  appsHint: 'The applications with the most words.',
  appsNone: 'None of these dictations has an application name: they were spoken in the console itself or handsfree.',
  /** Column headings of the tables that give each chart's figures in text. */
  columns: { day: 'Day', words: 'Words', wpm: 'Words per minute', app: 'Application', rounds: 'Dictations', what: 'What', time: 'Time' },
  minutes: (n: number) => (n < 1 ? 'under a minute' : n < 60 ? `${Math.round(n)} min` : `${Math.floor(n / 60)} h ${Math.round(n % 60)} min`),
  wpmUnit: 'wpm',
  showTable: 'Show the figures',
} as const;
