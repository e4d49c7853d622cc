import type { Session as AuthSession } from '@supabase/supabase-js';
import { expect, test, vi } from 'vitest';
import { localStorageCookies, Session, type AuthClient } from '../src/engine/session';

const session = (token: string, mail = 'ana@example.com'): AuthSession =>
  ({ access_token: token, user: { id: 'u-1', email: mail } }) as unknown as AuthSession;

/** The hosted auth service cannot run here: a fake of the two calls tracking makes. */
function fakeAuth(initial: AuthSession | null) {
  let notify: (event: string, s: AuthSession | null) => void = () => {};
  const unsubscribe = vi.fn();
  const auth: AuthClient = {
    getSession: async () => ({ data: { session: initial } }),
    onAuthStateChange: (cb) => { notify = cb; return { data: { subscription: { unsubscribe } } }; },
  };
  return { auth, unsubscribe, send: (s: AuthSession | null) => notify('CHANGE', s) };
}

/** A page's session with an account service, or without one. */
const tracked = (auth: () => Promise<AuthClient>, configured = true) => new Session({ configured: () => configured, auth });

test('without Supabase the state stays "off" and nothing is looked up or redirected', async () => {
  const onSignedOut = vi.fn();
  const auth = vi.fn();
  const s = tracked(auth, false);
  await s.start({ onSignedOut });
  expect(s.state.value).toBe('off');
  expect(auth).not.toHaveBeenCalled();
  expect(onSignedOut).not.toHaveBeenCalled();
});

test('no persisted session: checking, then out, and one move to sign-in', async () => {
  const fake = fakeAuth(null);
  const onSignedOut = vi.fn();
  const s = tracked(async () => fake.auth);
  const tracking = s.start({ onSignedOut });
  expect(s.state.value).toBe('checking');
  const stop = await tracking;
  expect(s.state.value).toBe('out');
  expect(onSignedOut).toHaveBeenCalledTimes(1);
  fake.send(null); // a repeated "no session" is not a new sign-out
  expect(onSignedOut).toHaveBeenCalledTimes(1);
  stop();
  expect(fake.unsubscribe).toHaveBeenCalled();
});

test('a found session fills the cache, starts the loads once, and follows refreshes and sign-out', async () => {
  const fake = fakeAuth(session('t1'));
  const onSignedOut = vi.fn();
  const loads = vi.fn();
  const s = tracked(async () => fake.auth);
  await s.start({ onSignedOut, onSessionFound: loads });
  expect([s.state.value, s.accessToken.value, s.userId.value, s.email.value]).toEqual(['in', 't1', 'u-1', 'ana@example.com']);
  expect(loads).toHaveBeenCalledTimes(1);

  fake.send(session('t2'));
  expect([s.accessToken.value, s.token()]).toEqual(['t2', 't2']);
  expect(loads).toHaveBeenCalledTimes(1);

  fake.send(null);
  expect([s.state.value, s.accessToken.value, s.email.value]).toEqual(['out', null, null]);
  expect(onSignedOut).toHaveBeenCalledTimes(1);
});

test('a client that cannot be made counts as no session', async () => {
  const onSignedOut = vi.fn();
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
  const s = tracked(async () => { throw new Error('offline'); });
  await s.start({ onSignedOut });
  quiet.mockRestore();
  expect(s.state.value).toBe('out');
  expect(onSignedOut).toHaveBeenCalledTimes(1);
});

test('the local-storage cookie jar keeps, replaces and expires cookies', () => {
  const map = new Map<string, string>();
  const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => { map.set(k, v); } };
  const jar = localStorageCookies(storage);
  expect(jar.getAll()).toEqual([]);
  jar.setAll([{ name: 'sb-a', value: '1' }, { name: 'sb-b', value: '2' }]);
  jar.setAll([{ name: 'sb-a', value: '3' }, { name: 'sb-b', value: '', options: { maxAge: 0 } }]);
  expect(localStorageCookies(storage).getAll()).toEqual([{ name: 'sb-a', value: '3' }]);
  map.set('supabase.cookie-jar', '{not json');
  expect(jar.getAll()).toEqual([]);
});
