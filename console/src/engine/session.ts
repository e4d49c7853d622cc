// The page's copy of the Supabase session, and the page's Supabase client.
// Service requests take their bearer token from the session's copy at the
// moment they are built; the client refreshes tokens itself and announces
// each new session, which is the only way the copy learns about it. The
// page's composition root builds one Session and hands its signals to the
// parts that need them.
import { signal, type Signal } from '@preact/signals';
import type { Session as AuthSession, SupabaseClient } from '@supabase/supabase-js';
import { devLog } from '../log';
import { getConfig } from './config';

export type AuthState = 'off' | 'checking' | 'in' | 'out';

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
  getSession(): Promise<{ data: { session: AuthSession | null } }>;
  onAuthStateChange(cb: (event: string, session: AuthSession | null) => void): { data: { subscription: { unsubscribe(): void } } };
}

export interface SessionDeps {
  /** Whether the deployment has an account service; without one nothing is tracked. */
  configured(): boolean;
  /** The Supabase client's auth (the page's shared client; tests pass a fake). */
  auth(): Promise<AuthClient>;
}

export interface SessionTracking {
  /** Called each time the state becomes "out": the page shows its window and moves to sign-in. */
  onSignedOut(): void;
  /** Work to start once when the first lookup finds a session (profile
   *  refresh, settings pull, history load); a later sign-in on the same
   *  page does not run it. */
  onSessionFound?(): void;
}

export class Session {
  readonly accessToken: Signal<string | null> = signal(null);
  readonly userId: Signal<string | null> = signal(null);
  readonly email: Signal<string | null> = signal(null);
  readonly state: Signal<AuthState> = signal('off');

  constructor(private readonly d: SessionDeps) {}

  /** The bearer token as it is now. */
  token = (): string | null => this.accessToken.value;

  private take(session: AuthSession | null, onSignedOut: () => void): void {
    const before = this.state.value;
    this.accessToken.value = session?.access_token ?? null;
    this.userId.value = session?.user?.id ?? null;
    this.email.value = session?.user?.email ?? null;
    this.state.value = session ? 'in' : 'out';
    if (!session && before !== 'out') {
      try { onSignedOut(); } catch (error) { devLog.detail('sign-out handler', error); }
    }
  }

  /** Starts tracking the session; returns the function that ends it.
   *  Without an account service the state stays "off" and nothing happens at all. */
  async start(options: SessionTracking): Promise<() => void> {
    if (!this.d.configured()) return () => {};
    this.state.value = 'checking';
    let auth: AuthClient;
    try {
      auth = await this.d.auth();
    } catch (error) {
      // Without a client there is no session to find; the page needs one.
      devLog.detail('session client', error);
      this.take(null, options.onSignedOut);
      return () => {};
    }
    let session: AuthSession | null = null;
    try {
      session = (await auth.getSession()).data.session;
    } catch {
      session = null;
    }
    this.take(session, options.onSignedOut);
    if (session && options.onSessionFound) { try { options.onSessionFound(); } catch (error) { devLog.detail('session found handler', error); } }
    const { data } = auth.onAuthStateChange((_event, next) => this.take(next, options.onSignedOut));
    return () => data.subscription.unsubscribe();
  }
}
