// What the console and the website say about the user's data, against the real
// service started in each configuration: the offline engines, a speech engine
// upstream, a chat clean-up upstream (both fakes on 127.0.0.1 that record what
// reaches them), and accounts on a private PostgreSQL. For each one the test
// reads /api/deployment, checks it against what the service really does (an
// upstream gets the recording or the transcript only where one is set up), and
// checks the Settings note, the consents and the privacy page against it.
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { chownSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { createBrowserClient } from '@supabase/ssr';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { distDir, launchChromium, type ChromiumHandle } from './lib/browser';
import { tempDir } from './lib/dictation-harness';
import { installFakeBridge } from './lib/fake-bridge';
import { startRealService, type RealService } from './lib/real-service';
import { COOKIE_JAR_KEY } from '../src/engine/session';
import { startFakeSupabase, type FakeSupabase } from '../test/cloud/fake-supabase';

const work = tempDir('voxlet-privacy-');
let chrome: ChromiumHandle;

/** An OpenAI-compatible upstream that answers and remembers which paths were asked. */
interface FakeUpstream { url: string; hits: string[]; close(): Promise<void> }

async function startFakeUpstream(): Promise<FakeUpstream> {
  const hits: string[] = [];
  const server: Server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      hits.push(req.url ?? '');
      if (req.url?.endsWith('/audio/transcriptions')) {
        res.writeHead(200, { 'content-type': 'application/json' }).end('{"text":"hello from upstream"}');
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.end(`data: ${JSON.stringify({ choices: [{ delta: { content: 'Hello from upstream.' } }] })}\n\ndata: [DONE]\n\n`);
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as AddressInfo).port;
  return { url: `http://127.0.0.1:${port}/v1`, hits, close: () => new Promise((ok) => { server.closeAllConnections(); server.close(() => ok()); }) };
}

/** One second of a tone as a 16 kHz, 16-bit mono WAV. */
function toneWav(): Blob {
  const samples = 16000;
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write('RIFF', 0); bytes.writeUInt32LE(36 + samples * 2, 4); bytes.write('WAVE', 8);
  bytes.write('fmt ', 12); bytes.writeUInt32LE(16, 16); bytes.writeUInt16LE(1, 20); bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(16000, 24); bytes.writeUInt32LE(32000, 28); bytes.writeUInt16LE(2, 32); bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36); bytes.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) bytes.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), 44 + i * 2);
  return new Blob([bytes], { type: 'audio/wav' });
}

// ---- a private PostgreSQL with the project's schema, as supabase/tests/run.sh makes one ----

const PG_BIN = process.env.PG_BIN ?? '/usr/lib/postgresql/15/bin';
const root = resolve(__dirname, '../..');

interface Postgres { url: string; stop(): void }

/** The server's folder is its own (the test's work folder is private to the test's user). */
function startPostgres(): Postgres {
  const dir = mkdtempSync('/tmp/voxlet-privacy-pg-');
  const data = join(dir, 'data');
  const sockets = join(dir, 'sockets');
  mkdirSync(sockets, { recursive: true });
  const asRoot = process.getuid?.() === 0;
  // The server refuses to run as root; as root it runs as the postgres user.
  const run = (bin: string, args: string[]) => execFileSync(asRoot ? 'runuser' : bin, asRoot ? ['-u', 'postgres', '--', bin, ...args] : args, { stdio: 'pipe', timeout: 120_000 });
  if (asRoot) {
    const uid = Number(execFileSync('id', ['-u', 'postgres']).toString());
    const gid = Number(execFileSync('id', ['-g', 'postgres']).toString());
    for (const d of [dir, sockets]) chownSync(d, uid, gid);
  }
  run(join(PG_BIN, 'initdb'), ['-D', data, '-U', 'postgres', '-E', 'UTF8', '--locale=C.UTF-8', '--auth-local=trust', '--auth-host=scram-sha-256']);
  const port = 20000 + Math.floor(Math.random() * 20000);
  run(join(PG_BIN, 'pg_ctl'), ['-D', data, '-l', join(dir, 'server.log'), '-w', '-t', '120', '-o',
    `-c port=${port} -c listen_addresses=127.0.0.1 -c unix_socket_directories=${sockets} -c fsync=off`, 'start']);
  const psql = (db: string, args: string[]) => execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-U', 'postgres', '-h', sockets, '-p', String(port), '-d', db, ...args], { stdio: 'pipe', timeout: 60_000 });
  psql('postgres', ['-c', 'create database voxlet']);
  psql('voxlet', ['-f', join(root, 'supabase/tests/auth_stub.sql')]);
  const migrations = join(root, 'supabase/migrations');
  for (const file of readdirSync(migrations).filter((f) => f.endsWith('.sql')).sort()) psql('voxlet', ['-f', join(migrations, file)]);
  psql('voxlet', ['-c', "create role voxlet_service login bypassrls password 'only-for-this-test' in role service_role"]);
  return {
    url: `postgresql://voxlet_service:only-for-this-test@127.0.0.1:${port}/voxlet`,
    stop: () => {
      try { run(join(PG_BIN, 'pg_ctl'), ['-D', data, '-m', 'immediate', '-w', 'stop']); } catch { /* already gone */ }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// ---- accounts: a token the service checks by its signature, and the fake project that knows it ----

const JWT_SECRET = 'a-test-secret-that-is-long-enough-for-hs256';
const ALICE = 'a2222222-2222-4222-8222-222222222222';

function signedToken(sub: string): string {
  const part = (v: unknown) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) + 3600 })}`;
  return `${body}.${createHmac('sha256', JWT_SECRET).update(body).digest('base64url')}`;
}

async function sessionJar(fake: FakeSupabase, token: string): Promise<Record<string, string>> {
  const jar = new Map<string, string>();
  const client = createBrowserClient(fake.url, fake.anonKey, {
    isSingleton: false,
    auth: { autoRefreshToken: false, detectSessionInUrl: false },
    cookies: {
      getAll: () => [...jar].map(([name, value]) => ({ name, value })),
      setAll: (cookies) => { for (const { name, value } of cookies) { if (value) jar.set(name, value); else jar.delete(name); } },
    },
  });
  const { error } = await client.auth.setSession({ access_token: token, refresh_token: `refresh-${ALICE}` });
  if (error) throw error;
  return Object.fromEntries(jar);
}

// ---- the pages ----

interface Opened { page: Page; context: BrowserContext }

/** /app inside a stand-in host, served by the service itself, pointed at it. */
async function openApp(service: RealService, supabase?: { fake: FakeSupabase; token: string }): Promise<Opened> {
  const context = await chrome.browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.setDefaultTimeout(15_000);
  const config = { serviceBaseUrl: service.url, ...(supabase && { supabaseUrl: supabase.fake.url, supabaseAnonKey: supabase.fake.anonKey }) };
  await context.route('**/config.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: `window.__VOXLET_CONFIG__ = ${JSON.stringify(config)};` }));
  const page = await context.newPage();
  await installFakeBridge(page);
  if (supabase) {
    const jar = await sessionJar(supabase.fake, supabase.token);
    await page.addInitScript(([key, value]) => localStorage.setItem(key, value), [COOKIE_JAR_KEY, JSON.stringify(jar)] as const);
  }
  await page.goto(`${service.url}/app/`);
  await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).click();
  return { page, context };
}

const note = (page: Page) => page.locator('.settings [data-privacy-note]');
const consents = (page: Page) => page.locator('.settings .consent input').evaluateAll((inputs) =>
  inputs.map((i) => ({ checked: (i as HTMLInputElement).checked, fixed: (i as HTMLInputElement).disabled })));

async function deploymentOf(service: RealService, token?: string): Promise<unknown> {
  const response = await fetch(`${service.url}/api/deployment`, { headers: token ? { Authorization: `Bearer ${token}` } : {} });
  expect(response.status).toBe(200);
  return response.json();
}

/** A clean-up and a transcription through the service; which of them reached the upstream. */
async function roundThrough(service: RealService, upstream: FakeUpstream, token?: string): Promise<string[]> {
  upstream.hits.length = 0;
  const auth: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
  const form = new FormData();
  form.append('audio', toneWav(), 'recording');
  form.append('language', 'en');
  await (await fetch(`${service.url}/api/transcribe`, { method: 'POST', headers: auth, body: form })).arrayBuffer();
  const clean = await fetch(`${service.url}/api/clean`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...auth },
    body: JSON.stringify({ transcript: 'hello there', vocabulary: [], replacements: [] }),
  });
  expect(clean.status).toBe(200);
  await clean.text();
  return upstream.hits.map((path) => path.replace(/^\/v1/, ''));
}

let upstream: FakeUpstream;
beforeAll(async () => {
  upstream = await startFakeUpstream();
  chrome = await launchChromium();
}, 60_000);
afterAll(async () => {
  await chrome?.close();
  await upstream?.close();
  work.remove();
});

const defaultNote = 'Your dictations stay on this computer, in a file only your user can read.';
const optInsOff = [{ checked: false, fixed: false }, { checked: true, fixed: true }, { checked: false, fixed: false }];

describe('each configuration says what it does', () => {
  const upstreamHost = () => new URL(upstream.url).host;
  test.each([
    {
      name: 'offline engines, SQLite, loopback (the default)', args: (): string[] => [],
      deployment: (): unknown => ({ store: { kind: 'sqlite', local: true }, loopbackOnly: true, accounts: false, speech: { engine: 'offline', languages: ['en'], autoDetect: false }, cleanup: { engine: 'rules' } }),
      says: (): string => `${defaultNote} Nothing leaves this machine.`,
      // The recogniser and the rules run inside the service: the upstream hears of nothing.
      reached: [],
    },
    {
      name: 'speech upstream', args: (): string[] => ['--stt-engine=openai', `--stt-url=${upstream.url}`, '--stt-model=whisper-1'],
      deployment: (): unknown => ({ store: { kind: 'sqlite', local: true }, loopbackOnly: true, accounts: false, speech: { engine: 'upstream', host: upstreamHost(), languages: 'any', autoDetect: true }, cleanup: { engine: 'rules' } }),
      says: (): string => `${defaultNote} Each recording is sent to the speech engine at ${upstreamHost()} to be transcribed. Nothing leaves this machine.`,
      reached: ['/audio/transcriptions'],
    },
    {
      name: 'clean-up upstream', args: (): string[] => ['--clean-engine=openai', `--llm-url=${upstream.url}`, '--llm-model=gpt-test'],
      deployment: (): unknown => ({ store: { kind: 'sqlite', local: true }, loopbackOnly: true, accounts: false, speech: { engine: 'offline', languages: ['en'], autoDetect: false }, cleanup: { engine: 'upstream', host: upstreamHost() } }),
      says: (): string => `${defaultNote} Each transcript is sent to the chat model at ${upstreamHost()} to be tidied, with your word list, your replacements and the name of the app you dictated into. Nothing leaves this machine.`,
      reached: ['/chat/completions'],
    },
  ])('$name', async ({ name, args, deployment, says: expectedNote, reached }) => {
    const service = await startRealService(join(work.dir, name.replace(/\W+/g, '-')), 'http://127.0.0.1', [...args(), `--console-dir=${distDir}`]);
    let opened: Opened | null = null;
    try {
      expect(await deploymentOf(service)).toEqual(deployment());
      expect(await roundThrough(service, upstream)).toEqual(reached);

      opened = await openApp(service);
      await expect.poll(() => note(opened!.page).innerText()).toBe(expectedNote());
      expect(await consents(opened.page)).toEqual(optInsOff);
      // The website's privacy page, served by the same service, says the same of it.
      await opened.page.goto(`${service.url}/privacy/`);
      await expect.poll(() => opened!.page.locator('[data-deployment]').innerText()).toBe(expectedNote());
      expect(await opened.page.locator('main').innerText()).not.toMatch(/encrypted|never train/i);
    } finally {
      await opened?.context.close();
      service.stop();
    }
  });

  test('accounts on PostgreSQL', async () => {
    const pg = startPostgres();
    const fake = await startFakeSupabase();
    const token = signedToken(ALICE);
    fake.addUser(ALICE, 'alice@example.test', token);
    let service: RealService | null = null;
    let opened: Opened | null = null;
    try {
      service = await startRealService(join(work.dir, 'accounts'), 'http://127.0.0.1', [`--console-dir=${distDir}`],
        { VOXLET_DATABASE_URL: pg.url, SUPABASE_JWT_SECRET: JWT_SECRET });
      // Without a token the service says nothing, like every other /api route.
      expect((await fetch(`${service.url}/api/deployment`)).status).toBe(401);
      expect(await deploymentOf(service, token)).toEqual({
        store: { kind: 'postgres', local: true }, loopbackOnly: true, accounts: true, speech: { engine: 'offline', languages: ['en'], autoDetect: false }, cleanup: { engine: 'rules' },
      });
      expect(await roundThrough(service, upstream, token)).toEqual([]);

      opened = await openApp(service, { fake, token });
      await expect.poll(() => note(opened!.page).innerText()).toBe([
        'Your dictations are kept in a database on the computer that runs this Voxlet service, under your account.',
        'Your sign-in, your settings and your word lists are kept by the account service this deployment uses.',
        'Recordings are transcribed by the Voxlet service itself.',
        'The clean-up follows fixed rules inside the Voxlet service.',
      ].join(' '));
      // With an account every consent is a real switch; the opt-ins start off.
      expect(await consents(opened.page)).toEqual([{ checked: false, fixed: false }, { checked: true, fixed: false }, { checked: false, fixed: false }]);
      // The website cannot ask a service with accounts without signing in: it keeps its general text.
      const asked = opened.page.waitForResponse((r) => r.url().endsWith('/api/deployment'));
      await opened.page.goto(`${service.url}/privacy/`);
      expect((await asked).status()).toBe(401);
      expect(await opened.page.locator('[data-deployment-section]').isHidden()).toBe(true);
    } finally {
      await opened?.context.close();
      service?.stop();
      await fake.close();
      pg.stop();
    }
  }, 180_000);
});
