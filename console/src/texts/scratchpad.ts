// The Scratchpad tab's texts, exactly as the console shows them.

export const scratchpadTexts = {
  title: 'Scratchpad',
  sub: 'A page of your own to dictate into.',
  hintBefore: 'Click into the page and hold ',
  hintAfter: ': while the scratchpad has the focus, what you say is written here at the cursor. It stays here until you clear it, also after Voxlet restarts.',
  label: 'Scratchpad',
  placeholder: 'Your dictations land here…',
  copy: 'Copy',
  clear: 'Clear',
  copied: 'Copied the scratchpad.',
  copyFailed: 'The scratchpad could not be copied.',
  cleared: 'Cleared the scratchpad.',
} as const;
