// The learning feature's texts: its two notices, the suggestion row and the
// Dictionary tab's two check boxes.
export const learningTexts = {
  learned: 'Learned: ',
  saved: 'Saved to My Words: ',
  suggestionsLabel: 'From your corrections:',
  accept: '+ ',
  dismiss: '×',
  dismissLabel: (word: string) => `Dismiss ${word}`,
  autolearn: 'Auto-learn: words you fix in the Written box are saved here automatically',
  watchBold: 'Learn from my corrections in other apps',
  watchRest: " — when you dictate, Voxlet reads only the text box you're dictating into to spot words you fixed since the last round. Read on this device and discarded — never uploaded.",
} as const;
