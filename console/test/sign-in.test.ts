import { describe, expect, test, vi } from 'vitest';
import { desktopLink, readHandoff } from '../src/engine/handoff';
import { codeDigits, createSignIn, deepLinkCodes, type SignInAuth, type SignInDeps } from '../src/engine/sign-in';
import { signInTexts } from '../src/texts/sign-in';

describe('deep-link codes', () => {
  const huge = '7'.repeat(100_000);
  test.each([
    ['the program\'s link', ['voxlet://auth?code=abc-123'], ['abc-123']],
    ['another host part is exchanged all the same', ['voxlet://elsewhere/x?code=c1'], ['c1']],
    ['the scheme in capitals is still the program\'s', ['VOXLET://auth?code=c2'], ['c2']],
    ['an encoded code is decoded once', ['voxlet://auth?code=a%2Bb%26c%3D'], ['a+b&c=']],
    ['a malformed escape is passed on as written', ['voxlet://auth?code=%ZZ'], ['%ZZ']],
    ['a huge code is passed on whole', [`voxlet://auth?code=${huge}`], [huge]],
    ['no code', ['voxlet://auth?error=denied'], []],
    ['an empty code', ['voxlet://auth?code='], []],
    ['another scheme', ['https://auth?code=x', 'voxlet-app://localhost/?code=y', 'xvoxlet://auth?code=z'], []],
    ['text that is not a URL', ['not a url', '', 'voxlet:'], []],
    ['several links, some good', ['nope', 'voxlet://auth?code=1', 'voxlet://auth?code=2'], ['1', '2']],
  ])('%s', (_name, payload, codes) => {
    expect(deepLinkCodes(payload)).toEqual(codes);
  });
  test.each([null, 'voxlet://auth?code=x', { 0: 'voxlet://auth?code=x' }, [42, null, {}]])('a payload that is not a list of texts: %j', (payload) => {
    expect(deepLinkCodes(payload)).toEqual([]);
  });
});

test('the code field keeps digits only, at most ten', () => {
  expect(codeDigits('12 34-ab56')).toBe('123456');
  expect(codeDigits('123456789012')).toBe('1234567890');
  expect(codeDigits('٣٤٥')).toBe('');
});

describe('the hand-off page address', () => {
  test.each([
    ['?code=a b&c', { kind: 'code', link: 'voxlet://auth?code=a%20b' }],
    ['?code=x%26y%3Dz', { kind: 'code', link: desktopLink('x&y=z') }],
    ['?error=access_denied&error_description=The+user+said+no', { kind: 'failed', reason: 'The user said no' }],
    ['?error=access_denied', { kind: 'failed', reason: 'access_denied' }],
    ['?code=', { kind: 'failed', reason: null }],
    ['', { kind: 'failed', reason: null }],
  ])('%s', (search, expected) => {
    expect(readHandoff(search)).toEqual(expected);
  });
  test('the link carries the code URI-encoded', () => {
    expect(desktopLink('a/b?c')).toBe('voxlet://auth?code=a%2Fb%3Fc');
  });
});

/** The hosted auth service cannot run here; this fake answers as told and records the calls. */
function setup(overrides: Partial<SignInAuth> = {}, deps: Partial<SignInDeps> = {}) {
  let deepLink: (payload: unknown) => void = () => {};
  let notify: (event: string, session: unknown) => void = () => {};
  const auth = {
    getSession: vi.fn(async () => ({ data: { session: null } })),
    onAuthStateChange: vi.fn((cb: typeof notify) => { notify = cb; return { data: { subscription: { unsubscribe: vi.fn() } } }; }),
    signInWithOtp: vi.fn(async () => ({ error: null })),
    verifyOtp: vi.fn(async () => ({ error: null })),
    signInWithOAuth: vi.fn(async () => ({ data: { url: 'https://project.example/auth/v1/authorize?x=1' }, error: null })),
    exchangeCodeForSession: vi.fn(async () => ({ error: null })),
    ...overrides,
  };
  const options: SignInDeps = {
    configured: true,
    auth: async () => auth as unknown as SignInAuth,
    inHost: true,
    origin: 'voxlet-app://localhost',
    serviceBaseUrl: 'https://voxlet.example',
    openUrl: vi.fn(async () => null),
    listenDeepLinks: (handler) => { deepLink = handler; return () => { deepLink = () => {}; }; },
    goToApp: vi.fn(),
    ...deps,
  };
  const model = createSignIn(options);
  return { model, auth, options, link: (payload: unknown) => deepLink(payload), notify: (s: unknown) => notify('SIGNED_IN', s) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the sign-in model', () => {
  test('a session found at start or announced later leaves for /app once', async () => {
    const { model, options, notify } = setup({ getSession: vi.fn(async () => ({ data: { session: { access_token: 't' } } })) });
    await model.start();
    notify({ access_token: 't2' });
    expect(options.goToApp).toHaveBeenCalledTimes(1);
  });

  test('Google in the host opens the desktop redirect, then a failed exchange clears the hint', async () => {
    const { model, auth, options, link } = setup({ exchangeCodeForSession: vi.fn(async () => ({ error: { message: 'bad code' } })) });
    await model.start();
    await model.google();
    expect(auth.signInWithOAuth).toHaveBeenCalledWith({
      provider: 'google', options: { redirectTo: 'https://voxlet.example/auth/desktop', skipBrowserRedirect: true },
    });
    expect(options.openUrl).toHaveBeenCalledWith('https://project.example/auth/v1/authorize?x=1');
    expect(model.handoffPending.value).toBe(true);
    link(['voxlet://auth?code=abc']);
    await settle();
    expect(auth.exchangeCodeForSession).toHaveBeenCalledWith('abc');
    expect(model.handoffPending.value).toBe(false);
    expect(model.error.value).toBe(signInTexts.errors.handoffFailed);
  });

  test('a press while the client is still loading waits for it', async () => {
    let loaded: () => void = () => {};
    const { model, auth, options } = setup();
    const slow = createSignIn({ ...options, auth: () => new Promise((resolve) => { loaded = () => resolve(auth as unknown as SignInAuth); }) });
    void slow.start();
    const pressed = slow.google();
    loaded();
    await pressed;
    expect(options.openUrl).toHaveBeenCalledTimes(1);
    expect(slow.handoffPending.value).toBe(true);
    model.dispose();
  });

  test('an exchange that throws counts as failed', async () => {
    const { model, link } = setup({ exchangeCodeForSession: vi.fn(async () => { throw new TypeError('Failed to fetch'); }) });
    await model.start();
    link(['voxlet://auth?code=abc']);
    await settle();
    expect(model.error.value).toBe(signInTexts.errors.handoffFailed);
  });

  test.each([
    ['an error', { data: null, error: { message: 'provider disabled' } }],
    ['no url', { data: { url: null }, error: null }],
  ])('Google that answers %s shows the fixed line and opens nothing', async (_name, answer) => {
    const { model, options } = setup({ signInWithOAuth: vi.fn(async () => answer) as SignInAuth['signInWithOAuth'] });
    await model.start();
    await model.google();
    expect(model.error.value).toBe(signInTexts.errors.googleUnavailable);
    expect(options.openUrl).not.toHaveBeenCalled();
    expect(model.handoffPending.value).toBe(false);
  });

  test('a browser the host cannot open leaves nothing pending and says nothing', async () => {
    const { model } = setup({}, { openUrl: vi.fn(async () => { throw new Error('no browser'); }) });
    await model.start();
    await model.google();
    expect(model.handoffPending.value).toBe(false);
    expect(model.error.value).toBeNull();
  });

  test('Google in a browser returns to /app on the page\'s own origin', async () => {
    const { model, auth } = setup({}, { inHost: false, origin: 'https://voxlet.example' });
    await model.start();
    await model.google();
    expect(auth.signInWithOAuth).toHaveBeenCalledWith({ provider: 'google', options: { redirectTo: 'https://voxlet.example/app' } });
  });

  test('outside the host no deep link is listened to', async () => {
    const listenDeepLinks = vi.fn(() => () => {});
    const { model } = setup({}, { inHost: false, listenDeepLinks });
    await model.start();
    expect(listenDeepLinks).not.toHaveBeenCalled();
  });

  test('without Supabase nothing is created or called', async () => {
    const auth = vi.fn();
    const { model } = setup({}, { configured: false, auth });
    await model.start();
    model.email.value = 'a@b.c';
    await model.sendCode();
    await model.google();
    expect(auth).not.toHaveBeenCalled();
  });
});
