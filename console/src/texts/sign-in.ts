// The texts of the sign-in page and of the browser's hand-off page, exactly as they are shown.
export const signInTexts = {
  brand: 'Voxlet',
  headingFirst: 'Your voice,',
  headingSecond: 'signed in.',
  lead: 'One account for the browser and the desktop app — your words, snippets, and settings follow you.',
  /** Without an account service: there is nothing to sign in to. */
  local: {
    headingFirst: 'Your voice,',
    headingSecond: 'no account needed.',
    lead: 'This Voxlet has no account service: your words, snippets and settings stay with the Voxlet service it runs on, and there is nothing to sign in to.',
    back: 'Back to the console →',
  },
  handoffHint: 'Finish signing in with Google in your browser — this window completes automatically.',
  google: 'Continue with Google',
  divider: 'or with email',
  emailPlaceholder: 'you@example.com',
  emailLabel: 'Email',
  send: 'Send me a code',
  sending: 'Sending…',
  legalBefore: 'By continuing you agree to our ',
  terms: 'Terms',
  legalMiddle: ' and acknowledge the ',
  privacy: 'Privacy Policy',
  legalAfter: '.',
  codeHintBefore: 'We sent a sign-in code to ',
  codeHintAfter: '.',
  codeLabel: 'Sign-in code',
  codePlaceholder: '········',
  verify: 'Sign in',
  verifying: 'Checking…',
  differentEmail: 'Use a different email',
  tagline: "Don't type it. Say it.",
  errors: {
    codeRefused: "That code didn't work — check it and try again.",
    googleUnavailable: "Google sign-in isn't available yet — use email below.",
    handoffFailed: 'Sign-in handoff failed — try again, or use the email code.',
    /** A sign-in call that got no answer in time (shown where the Supabase error's own text would be). */
    noAnswer: "The sign-in service didn't answer — try again.",
  },
} as const;

export const handoffTexts = {
  opening: 'Opening Voxlet…',
  returning: 'Voxlet finishes signing you in once it opens — if your browser asks, allow it to open the app. You can close this tab then.',
  nothingHappening: 'Nothing happening? ',
  open: 'Open Voxlet →',
  failed: "Sign-in didn't finish",
  noCode: 'No sign-in code arrived with this page. Go back to the Voxlet app and try again — or use the email code instead.',
} as const;
