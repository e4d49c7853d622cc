// The texts of the small pages: the sign-in page and the desktop sign-in hand-over.
export const pageTexts = {
  signIn: {
    heading: 'Sign-in is coming',
    body: 'Signing in to Voxlet is not available yet. Your words, snippets and settings stay on this device meanwhile.',
  },
  desktopAuth: {
    heading: 'Sign-in is coming',
    body: 'Handing a browser sign-in over to the desktop app is not available yet.',
  },
} as const;
