// The sign-in page's model: the e-mail and code steps, Google (in the browser
// or handed to the desktop's browser) and the deep link that brings Google's
// code back to the desktop program. Any session that appears, by whatever
// route, leaves the page for /app.
import { signal } from '@preact/signals';
import { devLog } from '../log';
import { signInTexts } from '../texts/sign-in';

export type SignInStep = 'email' | 'code';

interface AuthAnswer { error: { message?: string } | null }

/** The part of the Supabase auth client the sign-in page uses. */
export interface SignInAuth {
  getSession(): Promise<{ data: { session: unknown } }>;
  onAuthStateChange(cb: (event: string, session: unknown) => void): { data: { subscription: { unsubscribe(): void } } };
  signInWithOtp(args: { email: string; options: { emailRedirectTo: string } }): Promise<AuthAnswer>;
  verifyOtp(args: { email: string; token: string; type: 'email' }): Promise<AuthAnswer>;
  signInWithOAuth(args: {
    provider: 'google';
    options: { redirectTo: string; skipBrowserRedirect?: boolean };
  }): Promise<AuthAnswer & { data: { url?: string | null } | null }>;
  exchangeCodeForSession(code: string): Promise<AuthAnswer>;
}

export interface SignInDeps {
  configured: boolean;
  /** The page's shared client's auth; a rejection means there is no client. */
  auth(): Promise<SignInAuth>;
  inHost: boolean;
  /** The page's own origin. */
  origin: string;
  /** Origin of the service, whose /auth/desktop hands Google's code back to the program. */
  serviceBaseUrl: string;
  /** Opens a link in the desktop's browser; rejects when the host cannot. */
  openUrl(url: string): Promise<unknown>;
  /** Subscribes to the host's deep links; returns the unsubscribe. */
  listenDeepLinks(handler: (payload: unknown) => void): () => void;
  /** Replaces the page's route by /app. */
  goToApp(): void;
}

/** The longest code the form accepts; the project's codes are shorter. */
export const MAX_CODE_LENGTH = 10;
export const MIN_CODE_LENGTH = 6;

/** Only digits survive, at most ten of them. */
export function codeDigits(text: string): string {
  return text.replace(/\D+/g, '').slice(0, MAX_CODE_LENGTH);
}

/** The sign-in codes carried by a deep-link payload: every URL of the scheme
 *  `voxlet:` with a non-empty `code`; the host part is not looked at, and text
 *  that is not a URL is skipped. */
export function deepLinkCodes(payload: unknown): string[] {
  if (!Array.isArray(payload)) return [];
  const codes: string[] = [];
  for (const item of payload) {
    if (typeof item !== 'string') continue;
    let url: URL;
    try {
      url = new URL(item);
    } catch {
      continue;
    }
    if (url.protocol !== 'voxlet:') continue;
    const code = url.searchParams.get('code');
    if (code) codes.push(code);
  }
  return codes;
}

/** An error's text; a thrown value counts as an error, and a silent one still says something. */
function messageOf(error: unknown): string {
  const text = error && typeof error === 'object' && 'message' in error ? String((error as { message: unknown }).message) : String(error);
  return text.trim() || 'Something went wrong — try again.';
}

/** Runs an auth call, turning a throw into the error answer the call would have given. */
async function attempt<T extends AuthAnswer>(call: () => Promise<T>): Promise<T | { error: { message: string }; data?: undefined }> {
  try {
    const answer = await call();
    return answer ?? { error: { message: messageOf(undefined) } };
  } catch (error) {
    return { error: { message: messageOf(error) } };
  }
}

export function createSignIn(deps: SignInDeps) {
  const step = signal<SignInStep>('email');
  const email = signal('');
  const code = signal('');
  const busy = signal(false);
  const error = signal<string | null>(null);
  const handoffPending = signal(false);
  let client: SignInAuth | null = null;
  // A press that comes while the client is still loading waits for it rather than doing nothing.
  let ready: Promise<SignInAuth | null> = Promise.resolve(null);
  const theClient = async () => client ?? await ready;
  let left = false;
  let closed = false;
  const stops: (() => void)[] = [];

  const leave = () => {
    if (left || closed) return;
    left = true;
    deps.goToApp();
  };

  async function exchange(codeFromLink: string): Promise<void> {
    if (!client) return;
    const { error: failed } = await attempt(() => client!.exchangeCodeForSession(codeFromLink));
    // On success the auth notification leaves the page.
    if (failed && !closed) {
      handoffPending.value = false;
      error.value = signInTexts.errors.handoffFailed;
    }
  }

  return {
    step, email, code, busy, error, handoffPending,
    configured: deps.configured,

    async start(): Promise<void> {
      if (!deps.configured) return;
      ready = deps.auth().then((made) => (client = made), (failure: unknown) => { devLog.detail('sign-in: the Supabase client', failure); return null; });
      await ready;
      if (!client || closed) return;
      try {
        const { data } = await client!.getSession();
        if (data.session) leave();
      } catch { /* no session to find */ }
      if (closed) return;
      const { data } = client!.onAuthStateChange((_event, session) => { if (session) leave(); });
      stops.push(() => data.subscription.unsubscribe());
      if (deps.inHost) {
        stops.push(deps.listenDeepLinks((payload) => {
          for (const found of deepLinkCodes(payload)) void exchange(found);
        }));
      }
    },

    setCode(text: string): void {
      code.value = codeDigits(text);
    },

    async sendCode(): Promise<void> {
      const address = email.value.trim();
      if (!address || busy.value) return;
      const auth = await theClient();
      if (!auth || busy.value) return;
      busy.value = true;
      error.value = null;
      const { error: failed } = await attempt(() =>
        auth.signInWithOtp({ email: address, options: { emailRedirectTo: `${deps.origin}/sign-in` } }));
      busy.value = false;
      if (failed) error.value = messageOf(failed);
      else step.value = 'code';
    },

    async checkCode(): Promise<void> {
      const token = code.value.trim();
      if (token.length < MIN_CODE_LENGTH || busy.value) return;
      const auth = await theClient();
      if (!auth || busy.value) return;
      busy.value = true;
      error.value = null;
      const { error: failed } = await attempt(() => auth.verifyOtp({ email: email.value.trim(), token, type: 'email' }));
      busy.value = false;
      // On success the auth notification leaves the page.
      if (failed) error.value = signInTexts.errors.codeRefused;
    },

    useDifferentEmail(): void {
      step.value = 'email';
      code.value = '';
      error.value = null;
    },

    async google(): Promise<void> {
      const auth = await theClient();
      if (!auth) return;
      error.value = null;
      if (!deps.inHost) {
        // The client takes the page to Google itself.
        const { error: failed } = await attempt(() =>
          auth.signInWithOAuth({ provider: 'google', options: { redirectTo: `${deps.origin}/app` } }));
        if (failed) error.value = signInTexts.errors.googleUnavailable;
        return;
      }
      // The code verifier stays in this program's client, so the code has to come back here.
      const answer = await attempt(() => auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo: `${deps.serviceBaseUrl || deps.origin}/auth/desktop`, skipBrowserRedirect: true },
      }));
      const url = answer.data?.url;
      if (answer.error || !url) {
        error.value = signInTexts.errors.googleUnavailable;
        return;
      }
      try {
        await deps.openUrl(url);
      } catch {
        return; // the browser could not be opened: nothing is awaited
      }
      if (!closed) handoffPending.value = true;
    },

    dispose(): void {
      closed = true;
      for (const stop of stops.splice(0)) { try { stop(); } catch { /* already gone */ } }
    },
  };
}

export type SignIn = ReturnType<typeof createSignIn>;
