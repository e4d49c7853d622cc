// The vocabulary feature's texts: the notice after a spoken save-word.
export const savedNotice = (word: string) => `Saved to My Words: ${word}`;
