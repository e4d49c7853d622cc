// The sign-in page and the browser's hand-off page, built, in Chromium, against
// a fake of Supabase Auth over real HTTP: the e-mail code, its check, Google in
// a browser and inside the host (through a stand-in of the host's bridge), the
// deep link that brings Google's code back, and the failures of each.
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createBrowserClient } from '@supabase/ssr';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { launchChromium, outputDir, serveDist, type ChromiumHandle, type StaticServer } from './lib/browser';
import { settled } from './lib/page-waits';
import { startFakeSupabase, type Answer, type FakeSupabase, type FakeUser } from '../test/cloud/fake-supabase';

const SERVICE = 'http://127.0.0.1:9';
const HANDOFF_FAILED = 'Sign-in handoff failed — try again, or use the email code.';
const CODE_REFUSED = "That code didn't work — check it and try again.";

let server: StaticServer;
let chrome: ChromiumHandle;
let fake: FakeSupabase;
let context: BrowserContext;
let errors: string[];

beforeAll(async () => {
  mkdirSync(outputDir, { recursive: true });
  fake = await startFakeSupabase();
  server = await serveDist();
  chrome = await launchChromium();
});
afterAll(async () => {
  await chrome?.close();
  await server?.close();
  await fake?.close();
});
beforeEach(() => {
  fake.reset();
  errors = [];
});
afterEach(async () => {
  await context?.close();
  await fake.quiet();
});

/** The cookies a browser client keeps after signing in, made by the same library the page uses. */
async function sessionCookies(user: FakeUser): Promise<{ name: string; value: string }[]> {
  const jar = new Map<string, string>();
  const client = createBrowserClient(fake.url, fake.anonKey, {
    isSingleton: false,
    auth: { autoRefreshToken: false, detectSessionInUrl: false },
    cookies: {
      getAll: () => [...jar].map(([name, value]) => ({ name, value })),
      setAll: (cookies) => { for (const { name, value } of cookies) { if (value) jar.set(name, value); else jar.delete(name); } },
    },
  });
  const { error } = await client.auth.setSession({ access_token: user.token, refresh_token: `refresh-${user.id}` });
  if (error) throw error;
  return [...jar].map(([name, value]) => ({ name, value }));
}

/** A stand-in for the desktop host's bridge: records commands and lets the test deliver deep links. */
function hostBridge() {
  const w = window as any;
  w.__calls = [];
  const handlers: Record<string, ((payload: unknown) => void)[]> = {};
  w.__deliver = (event: string, payload: unknown) => { for (const handler of handlers[event] ?? []) handler(payload); };
  const noop = async () => null;
  Object.defineProperty(window, '__voxlet', {
    value: {
      invoke: async (command: string, args: unknown) => {
        w.__calls.push([command, args]);
        if (w.__refuseOpen && command === 'open_url') throw new Error('no browser');
        return null;
      },
      listen: (event: string, handler: (payload: unknown) => void) => {
        (handlers[event] ??= []).push(handler);
        return () => { handlers[event] = handlers[event].filter((h) => h !== handler); };
      },
      emit: noop,
      window: { show: noop, hide: noop, setFocus: noop, minimize: noop, toggleMaximize: noop, close: noop, startDragging: noop },
    },
  });
}

interface OpenOptions { width?: number; host?: boolean; configured?: boolean; signedInAs?: FakeUser; path?: string }

async function open({ width = 1280, host = false, configured = true, signedInAs, path = '/sign-in/' }: OpenOptions = {}): Promise<Page> {
  context = await chrome.browser.newContext({ viewport: { width, height: 800 } });
  context.setDefaultTimeout(10_000);
  const config = configured ? { supabaseUrl: fake.url, supabaseAnonKey: fake.anonKey, serviceBaseUrl: SERVICE } : { serviceBaseUrl: SERVICE };
  await context.route('**/config.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify(config)};` }));
  if (signedInAs) await context.addCookies((await sessionCookies(signedInAs)).map((c) => ({ ...c, url: server.url })));
  if (host) await context.addInitScript(hostBridge);
  fake.requests.length = 0;
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url + path);
  return page;
}

const waitFor = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 10_000, interval: 25 });
const emailField = (page: Page) => page.getByRole('textbox', { name: 'Email' });
const codeField = (page: Page) => page.getByRole('textbox', { name: 'Sign-in code' });
const sendButton = (page: Page) => page.getByRole('button', { name: 'Send me a code' });
const signInButton = (page: Page) => page.getByRole('button', { name: 'Sign in', exact: true });
const errorLine = (page: Page) => page.locator('.signin-error');
const calls = (what: string) => fake.authCalls().filter((c) => c === what).length;
const last = (what: string) => fake.requests.filter((r) => `${r.method} ${r.path}` === what).at(-1)!;

/** Types an address and sends it; waits for the code step. */
async function toCodeStep(page: Page, address: string): Promise<void> {
  await emailField(page).fill(address);
  await sendButton(page).click();
  await codeField(page).waitFor();
}

describe('the sign-in page', () => {
  test('shows its texts, and the decorative column only from 860 px on', async () => {
    for (const [width, shown] of [[861, true], [859, false]] as const) {
      const page = await open({ width });
      await expect.poll(() => page.locator('h1').innerText()).toBe('Your voice,\nsigned in.');
      expect(await page.locator('.signin-art').isVisible()).toBe(shown);
      expect(await page.locator('.signin-lead').innerText())
        .toBe('One account for the browser and the desktop app — your words, snippets, and settings follow you.');
      expect(await page.locator('.signin-legal').innerText()).toBe('By continuing you agree to our Terms and acknowledge the Privacy Policy.');
      expect(await page.getByRole('link', { name: 'Terms' }).getAttribute('href')).toBe('/terms');
      expect(await page.getByRole('link', { name: 'Privacy Policy' }).getAttribute('href')).toBe('/privacy');
      expect(await page.locator('.signin-brand').getAttribute('href')).toBe('/');
      expect(await page.locator('.signin-divider').innerText()).toBe('or with email');
      // Outside the host there is no title bar.
      expect(await page.locator('.titlebar').count()).toBe(0);
      const column = await page.locator('.signin-column').boundingBox();
      expect(column!.width).toBeGreaterThanOrEqual(shown ? 420 : 859);
      if (shown) expect(await page.locator('.signin-art p').innerText()).toBe("Don't type it. Say it.");
      else {
        await settled(page);
        await page.screenshot({ path: join(outputDir, 'sign-in-narrow.png') });
      }
      await context.close();
    }
  });

  test('without Supabase says there is no account to sign in to and links back to the console', async () => {
    const page = await open({ configured: false });
    await expect.poll(() => page.locator('.signin-off').innerText())
      .toBe('This Voxlet has no account service: your words, snippets and settings stay with the Voxlet service it runs on, and there is nothing to sign in to.');
    expect(await page.locator('.signin-heading').innerText()).toBe('Your voice,\nno account needed.');
    const back = page.getByRole('link', { name: 'Back to the console →' });
    expect(await back.getAttribute('href')).toBe('/app/');
    expect(await page.locator('body').innerText()).not.toMatch(/signed in/i);
    expect(await emailField(page).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Continue with Google' }).count()).toBe(0);
    expect(fake.requests).toEqual([]);
    await back.click();
    await page.waitForURL('**/app/');
    await page.locator('.sidebar').waitFor();
  });

  test('sends the code with the exact body, checks it, and lands on /app signed in', async () => {
    fake.otpCodes.set('ana@example.test', '12345678');
    const page = await open();
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'sign-in-email.png') });
    await toCodeStep(page, '  ana@example.test  ');

    const otp = last('POST /auth/v1/otp');
    expect(otp.body).toMatchObject({ email: 'ana@example.test', create_user: true, code_challenge_method: 's256' });
    expect(otp.query.get('redirect_to')).toBe(`${server.url}/sign-in`);
    expect(await page.locator('.signin-hint').innerText()).toBe('We sent a sign-in code to ana@example.test.');
    expect(await page.locator('.signin-hint strong').innerText()).toBe('ana@example.test');
    // The code field has the focus and offers one-time-code autofill on a numeric keyboard.
    expect(await codeField(page).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await codeField(page).getAttribute('autocomplete')).toBe('one-time-code');
    expect(await codeField(page).getAttribute('inputmode')).toBe('numeric');
    expect(await codeField(page).getAttribute('placeholder')).toBe('········');

    // Letters and spaces disappear; five digits cannot be submitted, by button or by keyboard.
    await codeField(page).pressSequentially('12 ab3-4x5');
    expect(await codeField(page).inputValue()).toBe('12345');
    expect(await signInButton(page).isDisabled()).toBe(true);
    await codeField(page).press('Enter');
    await codeField(page).pressSequentially('6789012');
    expect(await codeField(page).inputValue()).toBe('1234567890');
    expect(await signInButton(page).isEnabled()).toBe(true);
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'sign-in-code.png') });
    expect(calls('POST /verify')).toBe(0);

    // A wrong code: the fixed line, and the form usable again.
    await signInButton(page).click();
    await expect.poll(() => errorLine(page).innerText()).toBe(CODE_REFUSED);
    expect(last('POST /auth/v1/verify').body).toMatchObject({ email: 'ana@example.test', token: '1234567890', type: 'email' });
    expect(await signInButton(page).isEnabled()).toBe(true);
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'sign-in-error.png') });

    // Back to the e-mail: the address stays, code and error go.
    await page.getByRole('button', { name: 'Use a different email' }).click();
    // (An e-mail field strips the spaces around its value itself.)
    expect(await emailField(page).inputValue()).toBe('ana@example.test');
    expect(await errorLine(page).count()).toBe(0);
    await sendButton(page).click();
    await codeField(page).waitFor();
    expect(await codeField(page).inputValue()).toBe('');

    await codeField(page).fill('12345678');
    await signInButton(page).click();
    await page.waitForURL('**/app/');
    expect(last('POST /auth/v1/verify').body).toMatchObject({ email: 'ana@example.test', token: '12345678', type: 'email' });
    await expect.poll(() => page.locator('.account-email').innerText()).toBe('ana@example.test');
    expect(page.url()).toBe(`${server.url}/app/`);
  });

  test('an e-mail of only spaces sends nothing', async () => {
    const page = await open();
    await emailField(page).fill('    ');
    await sendButton(page).click();
    await emailField(page).press('Enter');
    expect(calls('POST /otp')).toBe(0);
    expect(await codeField(page).count()).toBe(0);
    // A real address afterwards: its call is the only one, so the blank tries sent nothing.
    await emailField(page).fill('ana@example.test');
    await sendButton(page).click();
    await codeField(page).waitFor();
    expect(calls('POST /otp')).toBe(1);
    expect(last('POST /auth/v1/otp').body).toMatchObject({ email: 'ana@example.test' });
  });

  test('a refused send shows the project\'s own message', async () => {
    fake.overrides.set('POST /auth/v1/otp', { status: 429, body: { code: 429, error_code: 'over_email_send_rate_limit', msg: 'email rate limit exceeded' } });
    const page = await open();
    await emailField(page).fill('ana@example.test');
    await sendButton(page).click();
    await expect.poll(() => errorLine(page).innerText()).toBe('email rate limit exceeded');
    expect(await sendButton(page).isEnabled()).toBe(true);
  });

  // A project behind a broken proxy: the send shows some text, the check the fixed line, and both forms stay usable.
  const broken: [string, Answer][] = [
    ['an HTML page', { status: 200, html: '<!doctype html><h1>Welcome to nginx</h1>' }],
    ['an HTML error page', { status: 502, html: '<html><body>Bad gateway</body></html>' }],
    ['a closed connection', 'drop'],
    ['no answer at all', 'hang'],
  ];
  test.each(broken)('a send answered with %s leaves a message and a usable form', async (_name, answer) => {
    fake.overrides.set('POST /auth/v1/otp', answer);
    const page = await open();
    await page.clock.install();
    await emailField(page).fill('ana@example.test');
    await sendButton(page).click();
    if (answer === 'hang') {
      await page.getByRole('button', { name: 'Sending…' }).waitFor();
      await page.clock.fastForward('00:21');
    }
    await expect.poll(() => errorLine(page).innerText()).not.toBe('');
    expect(await sendButton(page).isEnabled()).toBe(true);
    fake.overrides.clear();
    await sendButton(page).click();
    await codeField(page).waitFor();
  });

  test.each(broken)('a check answered with %s shows the fixed line', async (_name, answer) => {
    const page = await open();
    await page.clock.install();
    await toCodeStep(page, 'ana@example.test');
    fake.overrides.set('POST /auth/v1/verify', answer);
    await codeField(page).fill('123456');
    await signInButton(page).click();
    if (answer === 'hang') {
      await page.getByRole('button', { name: 'Checking…' }).waitFor();
      await page.clock.fastForward('00:21');
    }
    await expect.poll(() => errorLine(page).innerText()).toBe(CODE_REFUSED);
    expect(await signInButton(page).isEnabled()).toBe(true);
  });

  test('with a stored session goes straight to /app', async () => {
    const page = await open({ signedInAs: fake.addUser('b2222222-2222-4222-8222-222222222222') });
    await page.waitForURL('**/app/');
    expect(calls('POST /otp')).toBe(0);
  });

  test('Google in a browser leaves for the provider, coming back to /app', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.waitForURL(`${fake.url}/auth/v1/authorize?**`);
    const authorize = new URL(page.url());
    expect(authorize.searchParams.get('provider')).toBe('google');
    expect(authorize.searchParams.get('redirect_to')).toBe(`${server.url}/app`);
    expect(authorize.searchParams.get('code_challenge_method')).toBe('s256');
  });
});

describe('the sign-in page inside the host', () => {
  const handoff = async (page: Page) => {
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.locator('.signin-handoff').waitFor();
    const opened = (await page.evaluate(() => (window as any).__calls)) as [string, { url: string }][];
    expect(opened.map(([command]) => command)).toEqual(['open_url']);
    return new URL(opened[0][1].url);
  };
  const deliver = (page: Page, payload: unknown) => page.evaluate((p) => (window as any).__deliver('deep-link://new-url', p), payload);

  test('Google opens the provider in the browser, and the code that comes back is exchanged with the stored verifier', async () => {
    fake.authCodes.set('good-code', 'cho@example.test');
    const page = await open({ host: true });
    await page.locator('.titlebar').waitFor();
    const authorize = await handoff(page);
    expect(`${authorize.origin}${authorize.pathname}`).toBe(`${fake.url}/auth/v1/authorize`);
    expect(authorize.searchParams.get('provider')).toBe('google');
    expect(authorize.searchParams.get('redirect_to')).toBe(`${SERVICE}/auth/desktop`);
    expect(await page.locator('.signin-handoff').innerText())
      .toBe('Finish signing in with Google in your browser — this window completes automatically.');
    // Nothing went to the project yet: the provider's page is the browser's business.
    expect(fake.authCalls()).toEqual([]);

    // Links that are not for the program, carry no code or do not parse are ignored.
    await deliver(page, ['https://auth?code=x', 'voxlet://auth?state=1', 'voxlet://auth?code=', '::not a url::', 42]);
    await deliver(page, 'voxlet://auth?code=not-in-a-list');
    expect(calls('POST /token')).toBe(0);
    expect(await page.locator('.signin-handoff').count()).toBe(1);

    // Another host part is exchanged all the same; the code alone goes out, with the verifier.
    // Its exchange is the only one, so none of the links above was exchanged.
    await deliver(page, ['voxlet://elsewhere/path?code=good-code&extra=1']);
    await page.waitForURL('**/app/');
    expect(fake.requests.filter((r) => r.path === '/auth/v1/token' && r.query.get('grant_type') === 'pkce')).toHaveLength(1);
    const token = last('POST /auth/v1/token');
    expect(token.query.get('grant_type')).toBe('pkce');
    expect(Object.keys(token.body as object).sort()).toEqual(['auth_code', 'code_verifier']);
    const { auth_code, code_verifier } = token.body as { auth_code: string; code_verifier: string };
    expect(auth_code).toBe('good-code');
    expect(createHash('sha256').update(code_verifier).digest('base64url')).toBe(authorize.searchParams.get('code_challenge'));
    await expect.poll(() => page.locator('.account-email').innerText()).toBe('cho@example.test');
  });

  const refusals: [string, Answer | undefined, string][] = [
    ['an unknown code', undefined, 'voxlet://auth?code=unknown'],
    ['a huge code', undefined, `voxlet://auth?code=${'9'.repeat(200_000)}`],
    ['a malformed code', undefined, 'voxlet://auth?code=%ZZ%00%E2'],
    ['an HTML page', { status: 200, html: '<html>proxy</html>' }, 'voxlet://auth?code=c'],
    ['a closed connection', 'drop', 'voxlet://auth?code=c'],
    ['no answer at all', 'hang', 'voxlet://auth?code=c'],
  ];
  test.each(refusals)('a failed exchange (%s) clears the hint, says so and leaves the form usable', async (name, answer, link) => {
    if (answer) fake.overrides.set('POST /auth/v1/token', answer);
    const page = await open({ host: true });
    await page.clock.install();
    await handoff(page);
    await deliver(page, [link]);
    if (answer === 'hang') {
      await waitFor(() => expect(calls('POST /token')).toBe(1));
      await page.clock.fastForward('00:21');
    }
    await expect.poll(() => errorLine(page).innerText()).toBe(HANDOFF_FAILED);
    expect(await page.locator('.signin-handoff').count()).toBe(0);
    const sent = last('POST /auth/v1/token').body as { auth_code: string };
    expect(sent.auth_code).toBe(new URL(link).searchParams.get('code'));
    if (name === 'an unknown code') {
      await settled(page);
      await page.screenshot({ path: join(outputDir, 'sign-in-handoff-failed.png') });
    }
    fake.overrides.clear();
    await toCodeStep(page, 'dee@example.test');
  });

  test('a browser the host cannot open leaves nothing pending and says nothing', async () => {
    const page = await open({ host: true });
    await page.evaluate(() => { (window as any).__refuseOpen = true; });
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    // The refusal is handled in promise callbacks, which have all run before the next page task reads the calls.
    await waitFor(async () => expect(await page.evaluate(() => (window as any).__calls.length)).toBe(1));
    expect(await page.locator('.signin-handoff').count()).toBe(0);
    expect(await errorLine(page).count()).toBe(0);
  });
});

describe('the hand-off page', () => {
  test('with a code sends the browser to the program\'s link and offers it', async () => {
    context = await chrome.browser.newContext({ viewport: { width: 1100, height: 700 } });
    const page = await context.newPage();
    const asked: string[] = [];
    page.on('request', (request) => { if (request.url().startsWith('voxlet:')) asked.push(request.url()); });
    // The page leaves for the program's link as soon as it is shown, which may come before its load event.
    await page.goto(`${server.url}/auth/desktop?code=a%20b%2Fc&state=x`, { waitUntil: 'commit' });
    await waitFor(() => expect(asked).toEqual(['voxlet://auth?code=a%20b%2Fc']));
    await expect.poll(() => page.locator('.handoff-open').innerText()).toBe('Nothing happening? Open Voxlet →');
    // The tab cannot know whether the program took the code: it claims no sign-in.
    expect(await page.locator('h1').innerText()).toBe('Opening Voxlet…');
    expect(await page.locator('.handoff-text p').first().innerText())
      .toBe('Voxlet finishes signing you in once it opens — if your browser asks, allow it to open the app. You can close this tab then.');
    expect(await page.locator('body').innerText()).not.toMatch(/signed in/i);
    expect(await page.getByRole('link', { name: 'Open Voxlet →' }).getAttribute('href')).toBe('voxlet://auth?code=a%20b%2Fc');
    await settled(page);
    await page.screenshot({ path: join(outputDir, 'auth-desktop.png') });
  });

  test.each([
    ['?error=access_denied&error_description=The+user+cancelled', 'The user cancelled'],
    ['?error=access_denied', 'access_denied'],
    ['', 'No sign-in code arrived with this page. Go back to the Voxlet app and try again — or use the email code instead.'],
    ['?code=', 'No sign-in code arrived with this page. Go back to the Voxlet app and try again — or use the email code instead.'],
  ])('without a code (%s) says sign-in did not finish', async (query, line) => {
    context = await chrome.browser.newContext();
    const page = await context.newPage();
    const asked: string[] = [];
    page.on('request', (request) => asked.push(request.url()));
    await page.goto(`${server.url}/auth/desktop${query}`);
    await expect.poll(() => page.locator('h1').innerText()).toBe("Sign-in didn't finish");
    expect(await page.locator('.handoff-text p').innerText()).toBe(line);
    // It talks to no server beyond its own files.
    expect(asked.filter((url) => !url.startsWith(server.url))).toEqual([]);
    if (query === '') await page.screenshot({ path: join(outputDir, 'auth-desktop-no-code.png') });
  });
});
