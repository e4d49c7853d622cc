import type { Session } from '@supabase/supabase-js';
import { beforeEach, expect, test, vi } from 'vitest';
import { setConfig } from '../src/engine/config';
import {
  accessToken, authState, email, localStorageCookies, startSessionTracking, userId, type AuthClient,
} from '../src/engine/session';

const configured = { serviceBaseUrl: '', supabaseUrl: 'http://127.0.0.1:1', supabaseAnonKey: 'anon' };

const session = (token: string, mail = 'ana@example.com'): Session =>
  ({ access_token: token, user: { id: 'u-1', email: mail } }) as unknown as Session;

/** The hosted auth service cannot run here: a fake of the two calls tracking makes. */
function fakeAuth(initial: Session | null) {
  let notify: (event: string, s: Session | null) => void = () => {};
  const unsubscribe = vi.fn();
  const auth: AuthClient = {
    getSession: async () => ({ data: { session: initial } }),
    onAuthStateChange: (cb) => { notify = cb; return { data: { subscription: { unsubscribe } } }; },
  };
  return { auth, unsubscribe, send: (s: Session | null) => notify('CHANGE', s) };
}

beforeEach(() => {
  authState.value = 'off';
  accessToken.value = userId.value = email.value = null;
});

test('without Supabase the state stays "off" and nothing is looked up or redirected', async () => {
  setConfig({ ...configured, supabaseAnonKey: '' });
  const onSignedOut = vi.fn();
  const auth = vi.fn();
  await startSessionTracking({ onSignedOut, auth });
  expect(authState.value).toBe('off');
  expect(auth).not.toHaveBeenCalled();
  expect(onSignedOut).not.toHaveBeenCalled();
});

test('no persisted session: checking, then out, and one move to sign-in', async () => {
  setConfig(configured);
  const fake = fakeAuth(null);
  const onSignedOut = vi.fn();
  const tracking = startSessionTracking({ onSignedOut, auth: async () => fake.auth });
  expect(authState.value).toBe('checking');
  const stop = await tracking;
  expect(authState.value).toBe('out');
  expect(onSignedOut).toHaveBeenCalledTimes(1);
  fake.send(null); // a repeated "no session" is not a new sign-out
  expect(onSignedOut).toHaveBeenCalledTimes(1);
  stop();
  expect(fake.unsubscribe).toHaveBeenCalled();
});

test('a found session fills the cache, starts the loads once, and follows refreshes and sign-out', async () => {
  setConfig(configured);
  const fake = fakeAuth(session('t1'));
  const onSignedOut = vi.fn();
  const loads = vi.fn();
  await startSessionTracking({ onSignedOut, onSessionFound: loads, auth: async () => fake.auth });
  expect([authState.value, accessToken.value, userId.value, email.value]).toEqual(['in', 't1', 'u-1', 'ana@example.com']);
  expect(loads).toHaveBeenCalledTimes(1);

  fake.send(session('t2'));
  expect(accessToken.value).toBe('t2');
  expect(loads).toHaveBeenCalledTimes(1);

  fake.send(null);
  expect([authState.value, accessToken.value, email.value]).toEqual(['out', null, null]);
  expect(onSignedOut).toHaveBeenCalledTimes(1);
});

test('a client that cannot be made counts as no session', async () => {
  setConfig(configured);
  const onSignedOut = vi.fn();
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
  await startSessionTracking({ onSignedOut, auth: async () => { throw new Error('offline'); } });
  quiet.mockRestore();
  expect(authState.value).toBe('out');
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
