// The page's copy of the Supabase session and the one shared Supabase client.
// Service requests take their bearer token from this cache at the moment they
// are built; the client refreshes tokens itself and announces each new
// session, which is the only way the cache learns about it.
import { signal } from '@preact/signals';
import type { Session, SupabaseClient } from '@supabase/supabase-js';
import { devLog } from '../log';
import { getConfig, isSupabaseConfigured } from './config';

export type AuthState = 'off' | 'checking' | 'in' | 'out';

export const accessToken = signal<string | null>(null);
export const userId = signal<string | null>(null);
export const email = signal<string | null>(null);
export const authState = signal<AuthState>('off');

// --- the Supabase client --------------------------------------------------

interface CookieEntry { name: string; value: string; options?: { maxAge?: number; expires?: Date | string } }

export const COOKIE_JAR_KEY = 'supabase.cookie-jar';

/** Cookies kept in local storage. The host's internal scheme has no working
 *  cookie store, yet the session must survive restarts there. */
export function localStorageCookies(storage: Pick<Storage, 'getItem' | 'setItem'>) {
  const load = (): Record<string, string> => {
    try {
      const parsed: unknown = JSON.parse(storage.getItem(COOKIE_JAR_KEY) ?? '{}');
      return parsed && typeof parsed === 'object' ? (parsed as Record<string, string>) : {};
    } catch {
      return {};
    }
  };
  return {
    getAll: () => Object.entries(load()).map(([name, value]) => ({ name, value })),
    setAll: (cookies: CookieEntry[]) => {
      const jar = load();
      for (const { name, value, options } of cookies) {
        const expired = options?.maxAge !== undefined && options.maxAge <= 0;
        if (!value || expired) delete jar[name];
        else jar[name] = value;
      }
      try { storage.setItem(COOKIE_JAR_KEY, JSON.stringify(jar)); } catch { /* store full: the session lives in memory */ }
    },
  };
}

export interface SupabaseClientOptions {
  /** Where the session's cookies live; the browser's own cookies when absent. */
  cookies?: ReturnType<typeof localStorageCookies>;
  /** The client's fetch; the browser's own when absent. */
  fetch?: typeof fetch;
}

/** The page's Supabase client getter: the client is created on first use and
 *  shared afterwards, and loaded lazily so pages without Supabase never
 *  download it. The page's composition root makes one per page. */
export function supabaseClient(options: SupabaseClientOptions = {}): () => Promise<SupabaseClient> {
  let client: Promise<SupabaseClient> | undefined;
  return () => {
    client ??= (async () => {
      const { createBrowserClient } = await import('@supabase/ssr');
      const { supabaseUrl, supabaseAnonKey } = getConfig();
      return createBrowserClient(supabaseUrl, supabaseAnonKey, {
        auth: { flowType: 'pkce', persistSession: true, autoRefreshToken: true, detectSessionInUrl: true },
        ...(options.cookies ? { cookies: options.cookies } : {}),
        ...(options.fetch ? { global: { fetch: options.fetch } } : {}),
      });
    })();
    client.catch(() => { client = undefined; });
    return client;
  };
}

// --- session tracking -----------------------------------------------------

/** The part of the Supabase auth client that session tracking uses. */
export interface AuthClient {
  getSession(): Promise<{ data: { session: Session | null } }>;
  onAuthStateChange(cb: (event: string, session: Session | null) => void): { data: { subscription: { unsubscribe(): void } } };
}

export interface SessionTracking {
  /** Called each time the state becomes "out": the page shows its window and moves to sign-in. */
  onSignedOut(): void;
  /** Work to start once when the first lookup finds a session (profile
   *  refresh, settings pull, history load); a later sign-in on the same
   *  page does not run it. */
  onSessionFound?(): void;
  /** The Supabase client's auth (the page's shared client; tests pass a fake). */
  auth: () => Promise<AuthClient>;
}

function applySession(session: Session | null, onSignedOut: () => void): void {
  const before = authState.value;
  accessToken.value = session?.access_token ?? null;
  userId.value = session?.user?.id ?? null;
  email.value = session?.user?.email ?? null;
  authState.value = session ? 'in' : 'out';
  if (!session && before !== 'out') {
    try { onSignedOut(); } catch (error) { devLog.detail('sign-out handler', error); }
  }
}

/** Starts the page's session tracking; returns the function that ends it.
 *  Without Supabase the state stays "off" and nothing happens at all. */
export async function startSessionTracking(options: SessionTracking): Promise<() => void> {
  if (!isSupabaseConfigured()) return () => {};
  authState.value = 'checking';
  let auth: AuthClient;
  try {
    auth = await options.auth();
  } catch (error) {
    // Without a client there is no session to find; the page needs one.
    devLog.detail('session client', error);
    applySession(null, options.onSignedOut);
    return () => {};
  }
  let session: Session | null = null;
  try {
    session = (await auth.getSession()).data.session;
  } catch {
    session = null;
  }
  applySession(session, options.onSignedOut);
  if (session && options.onSessionFound) { try { options.onSessionFound(); } catch (error) { devLog.detail('session found handler', error); } }
  const { data } = auth.onAuthStateChange((_event, next) => applySession(next, options.onSignedOut));
  return () => data.subscription.unsubscribe();
}
