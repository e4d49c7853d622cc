// The pages' local storage and their shared Supabase client. The host's
// internal scheme has no working cookie store, so inside the host the
// session (and a Google sign-in's PKCE verifier) lives in local storage
// instead, where it survives restarts and the link's return.
import type { SupabaseClient } from '@supabase/supabase-js';
import { isHost } from '../bridge/host';
import type { KeyValueStore } from '../engine/prefs';
import { localStorageCookies, supabaseClient, type SupabaseClientOptions } from '../engine/session';

/** The page's local storage; null where it is forbidden (opaque origins). */
export function pageStorage(): KeyValueStore | null {
  try {
    return typeof localStorage !== 'undefined' && localStorage ? localStorage : null;
  } catch {
    return null;
  }
}

/** The page's Supabase client getter; `options` adds the rest (a fetch with a time-out). */
export function pageClient(storage: KeyValueStore | null, options: Omit<SupabaseClientOptions, 'cookies'> = {}): () => Promise<SupabaseClient> {
  return supabaseClient({ ...(isHost() && storage ? { cookies: localStorageCookies(storage) } : {}), ...options });
}
