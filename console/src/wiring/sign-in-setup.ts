// Builds the sign-in page's model from the page's client, the host bridge and
// the browser's address.
import { invoke, isHost, listen } from '../bridge/host';
import { isSupabaseConfigured, serviceBaseUrl } from '../engine/config';
import { createSignIn, type SignIn, type SignInAuth } from '../engine/sign-in';
import { signInTexts } from '../texts/sign-in';

export interface SignInSetupDeps {
  /** The page's shared Supabase client. */
  client(): Promise<{ auth: unknown }>;
}

export function setupSignIn(deps: SignInSetupDeps): SignIn {
  return createSignIn({
    configured: isSupabaseConfigured(),
    auth: async () => (await deps.client()).auth as SignInAuth,
    inHost: isHost(),
    origin: location.origin,
    serviceBaseUrl: serviceBaseUrl(),
    openUrl: (url) => invoke('open_url', { url }),
    listenDeepLinks: (handler) => listen('deep-link://new-url', handler),
    // Replace, so going back does not return to the sign-in form.
    goToApp: () => location.replace('/app/'),
  });
}

/** A fetch that gives up after `ms`: a Supabase call that never answers would
 *  otherwise keep the form busy for good. */
export function fetchWithTimeout(ms: number, base: typeof fetch = fetch): typeof fetch {
  return (input, init = {}) => {
    const controller = new AbortController();
    // The timer is left to run out: it also covers an answer whose body stalls.
    setTimeout(() => controller.abort(new Error(signInTexts.errors.noAnswer)), ms);
    init.signal?.addEventListener('abort', () => controller.abort(init.signal?.reason));
    return base(input, { ...init, signal: controller.signal });
  };
}
