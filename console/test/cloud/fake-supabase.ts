// A small stand-in for a hosted Supabase project, spoken to over real HTTP on
// 127.0.0.1: the auth endpoints the sign-in page uses (e-mail code, its check,
// the PKCE code exchange, the user, sign-out) and the REST endpoints the
// console's cloud records use. It keeps rows per table, applies the same per-user row filter the
// project's row-level security does, and records every request so tests can
// check what the console asked for.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';

export type Row = Record<string, unknown>;

export interface RecordedRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage['headers'];
  body: unknown;
}

export interface FakeUser {
  id: string;
  email: string;
  token: string;
}

/** A canned answer that replaces the normal one: JSON, an HTML page, 'drop' to
 *  cut the connection or 'hang' to never answer. */
export type Answer = { status: number; body: unknown } | { status: number; html: string } | 'drop' | 'hang';
/** An answer for every matching request, or one chosen per request (undefined: answer normally). */
export type Override = Answer | ((request: RecordedRequest) => Answer | undefined);

export interface FakeSupabase {
  url: string;
  anonKey: string;
  tables: { profiles: Row[]; settings: Row[]; dictation_events: Row[] };
  /** Columns of `settings`; a project may lack `watch_corrections`. */
  settingsColumns: Set<string>;
  /** The rpc's answer for the calling user. */
  stats: (user: FakeUser) => { status: number; body: unknown };
  /** Answers that replace the normal ones, matched on "METHOD /path". */
  overrides: Map<string, Override>;
  requests: RecordedRequest[];
  /** E-mail codes the project accepts, by e-mail address. */
  otpCodes: Map<string, string>;
  /** Authorisation codes the project exchanges (PKCE), each for a user's e-mail address. */
  authCodes: Map<string, string>;
  /** Requests to the auth endpoints, as "METHOD /path" without /auth/v1. */
  authCalls(): string[];
  /** Requests to the REST interface, as "METHOD /table". */
  restCalls(): string[];
  addUser(id: string, email?: string, token?: string): FakeUser;
  /** A client signed in as the user, as the page's shared client would be. */
  clientFor(user: FakeUser): Promise<SupabaseClient>;
  /** Resolves once no request has been open or new for a short while (at most 10 s). */
  quiet(): Promise<void>;
  reset(): void;
  close(): Promise<void>;
}

const SETTINGS_COLUMNS = ['user_id', 'my_words', 'snippets', 'replacements', 'language', 'autolearn', 'watch_corrections', 'updated_at'];

function base64url(value: unknown): string {
  return Buffer.from(JSON.stringify(value)).toString('base64url');
}

/** A token shaped like a Supabase access token; the fake trusts it by its text. */
function accessTokenFor(id: string): string {
  const exp = Math.floor(Date.now() / 1000) + 3600;
  return `${base64url({ alg: 'HS256', typ: 'JWT' })}.${base64url({ sub: id, role: 'authenticated', aud: 'authenticated', exp })}.c2lnbmF0dXJl`;
}

// Pages under test live on another origin, as they do against a hosted project.
const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': 'Content-Range' };

function send(res: ServerResponse, status: number, body?: unknown): void {
  if (body === undefined) {
    res.writeHead(status, CORS).end();
    return;
  }
  res.writeHead(status, { ...CORS, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
}

function ownerColumn(table: string): string {
  return table === 'profiles' ? 'id' : 'user_id';
}

export async function startFakeSupabase(): Promise<FakeSupabase> {
  const users = new Map<string, FakeUser>();
  const fake = {
    url: '',
    anonKey: 'anon-key-for-tests',
    tables: { profiles: [] as Row[], settings: [] as Row[], dictation_events: [] as Row[] },
    settingsColumns: new Set(SETTINGS_COLUMNS),
    stats: (() => ({ status: 200, body: { total_words: 0, week_words: 0, streak_days: 0, wpm: 0 } })) as FakeSupabase['stats'],
    overrides: new Map<string, Override>(),
    requests: [] as RecordedRequest[],
    otpCodes: new Map<string, string>(),
    authCodes: new Map<string, string>(),
  };

  /** The session GoTrue answers a successful sign-in with. */
  function sessionFor(address: string): Row {
    const user = [...users.values()].find((u) => u.email === address) ?? addUser(`u-${address.replace(/\W+/g, '-')}`, address);
    return {
      access_token: user.token, token_type: 'bearer', expires_in: 3600, expires_at: Math.floor(Date.now() / 1000) + 3600,
      refresh_token: `refresh-${user.id}`,
      user: { id: user.id, aud: 'authenticated', role: 'authenticated', email: user.email, app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' },
    };
  }

  /** `token` replaces the made-up one, for a service that checks the signature itself. */
  function addUser(id: string, email = `${id}@example.test`, token = accessTokenFor(id)): FakeUser {
    const user = { id, email, token };
    users.set(user.token, user);
    return user;
  }

  function handleAuth(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown): void {
    const path = url.pathname.slice('/auth/v1'.length);
    const fields = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
    if (path === '/otp' && req.method === 'POST') return send(res, 200, {});
    if (path === '/verify' && req.method === 'POST') {
      const address = String(fields.email ?? '');
      if (fields.type !== 'email' || !fake.otpCodes.has(address) || fake.otpCodes.get(address) !== fields.token) {
        return send(res, 403, { code: 403, error_code: 'otp_expired', msg: 'Token has expired or is invalid' });
      }
      return send(res, 200, sessionFor(address));
    }
    if (path === '/token' && req.method === 'POST' && url.searchParams.get('grant_type') === 'pkce') {
      const address = fake.authCodes.get(String(fields.auth_code ?? ''));
      if (!address || typeof fields.code_verifier !== 'string' || !fields.code_verifier) {
        return send(res, 404, { code: 404, error_code: 'flow_state_not_found', msg: 'invalid flow state, no valid flow state found' });
      }
      return send(res, 200, sessionFor(address));
    }
    if (path === '/logout' && req.method === 'POST') return send(res, 204);
    if (path === '/authorize' && req.method === 'GET') {
      res.writeHead(200, { ...CORS, 'Content-Type': 'text/html' }).end('<!doctype html><title>Google</title><p>The provider\'s page');
      return;
    }
    if (path === '/user' && req.method === 'GET') {
      const user = caller(req);
      if (!user) return send(res, 401, { code: 401, error_code: 'bad_jwt', msg: 'invalid JWT' });
      return send(res, 200, { id: user.id, aud: 'authenticated', role: 'authenticated', email: user.email, app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' });
    }
    send(res, 404, { message: `no route ${req.method} ${url.pathname}` });
  }

  function caller(req: IncomingMessage): FakeUser | null {
    const auth = req.headers.authorization ?? '';
    const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
    return users.get(token) ?? null;
  }

  function selectedColumns(select: string | null): string[] {
    return (select ?? '*').split(',').map((c) => c.trim()).filter(Boolean);
  }

  /** PostgREST refuses a select that names a column the table lacks, even when no row matches. */
  function missingColumn(table: string, columns: string[]): string | null {
    if (table !== 'settings') return null;
    return columns.find((c) => c !== '*' && !fake.settingsColumns.has(c)) ?? null;
  }

  function project(row: Row, columns: string[]): Row {
    if (columns.includes('*')) return { ...row };
    return Object.fromEntries(columns.map((c) => [c, row[c] ?? null]));
  }

  function handleRest(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown): void {
    const user = caller(req);
    const path = url.pathname.slice('/rest/v1'.length);
    if (path === '/rpc/dictation_stats' && req.method === 'POST') {
      if (!user) return send(res, 401, { message: 'not signed in' });
      const answer = fake.stats(user);
      return send(res, answer.status, answer.body);
    }
    const table = path.slice(1) as keyof FakeSupabase['tables'];
    if (!(table in fake.tables)) return send(res, 404, { code: '42P01', message: `relation "${table}" does not exist` });
    const rows = fake.tables[table];
    const owner = ownerColumn(table);
    // Row-level security: a caller sees and touches only their own rows.
    const visible = (row: Row) => user !== null && row[owner] === user.id;

    if (req.method === 'GET') {
      let found = rows.filter(visible);
      const order = url.searchParams.get('order');
      if (order) {
        const [column, direction] = order.split('.');
        found = [...found].sort((a, b) => String(a[column]).localeCompare(String(b[column])) * (direction === 'desc' ? -1 : 1));
      }
      const limit = url.searchParams.get('limit');
      if (limit) found = found.slice(0, Number(limit));
      const columns = selectedColumns(url.searchParams.get('select'));
      const missing = missingColumn(table, columns);
      if (missing) return send(res, 400, { code: '42703', message: `column ${table}.${missing} does not exist`, details: null, hint: null });
      const out = found.map((row) => project(row, columns));
      return send(res, 200, out);
    }

    if (req.method === 'POST' && table === 'settings') {
      if (!user) return send(res, 401, { message: 'not signed in' });
      if (!String(req.headers.prefer ?? '').includes('resolution=merge-duplicates')) {
        return send(res, 409, { code: '23505', message: 'duplicate key value violates unique constraint "settings_pkey"' });
      }
      const row = body as Row;
      for (const column of Object.keys(row)) {
        if (!fake.settingsColumns.has(column)) {
          return send(res, 400, { code: 'PGRST204', message: `Could not find the '${column}' column of 'settings' in the schema cache` });
        }
      }
      if (row.user_id !== user.id) return send(res, 403, { code: '42501', message: 'new row violates row-level security policy for table "settings"' });
      const index = rows.findIndex((r) => r.user_id === user.id);
      if (index >= 0) rows[index] = { ...rows[index], ...row };
      else rows.push({ ...row });
      return send(res, 201);
    }

    if (req.method === 'PATCH' && table === 'profiles') {
      const idFilter = url.searchParams.get('id') ?? '';
      if (!idFilter.startsWith('eq.')) return send(res, 400, { message: 'update without a filter' });
      for (const row of rows) {
        if (visible(row) && row.id === idFilter.slice(3)) Object.assign(row, body as Row);
      }
      return send(res, 204);
    }

    return send(res, 405, { message: `${req.method} ${path} is not served here` });
  }

  let open = 0;
  let lastActivity = Date.now();
  const server: Server = createServer((req, res) => {
    open++;
    lastActivity = Date.now();
    let counted = true;
    const done = () => {
      if (counted) open--;
      counted = false;
      lastActivity = Date.now();
    };
    res.on('close', done);
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          ...CORS,
          'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        }).end();
        return;
      }
      const text = Buffer.concat(chunks).toString('utf8');
      let body: unknown = undefined;
      try {
        body = text ? JSON.parse(text) : undefined;
      } catch {
        body = text;
      }
      const recorded = { method: req.method ?? '', path: url.pathname, query: url.searchParams, headers: req.headers, body };
      fake.requests.push(recorded);

      const rule = fake.overrides.get(`${req.method} ${url.pathname}`);
      const override = typeof rule === 'function' ? rule(recorded) : rule;
      if (override === 'drop') return void req.socket.destroy();
      if (override === 'hang') return;
      if (override && 'html' in override) {
        res.writeHead(override.status, { ...CORS, 'Content-Type': 'text/html' }).end(override.html);
        return;
      }
      if (override) return send(res, override.status, override.body);

      if (url.pathname.startsWith('/auth/v1/')) return handleAuth(req, res, url, body);
      if (url.pathname.startsWith('/rest/v1/')) return handleRest(req, res, url, body);
      send(res, 404, { message: `no route ${req.method} ${url.pathname}` });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  const clients: SupabaseClient[] = [];
  return Object.assign(fake, {
    authCalls: () => fake.requests.filter((r) => r.path.startsWith('/auth/v1/')).map((r) => `${r.method} ${r.path.slice('/auth/v1'.length)}`),
    restCalls: () => fake.requests.filter((r) => r.path.startsWith('/rest/v1/')).map((r) => `${r.method} ${r.path.slice('/rest/v1'.length)}`),
    addUser,
    async clientFor(user: FakeUser): Promise<SupabaseClient> {
      const client = createClient(fake.url, fake.anonKey, {
        auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
      });
      const { error } = await client.auth.setSession({ access_token: user.token, refresh_token: `refresh-${user.id}` });
      if (error) throw error;
      clients.push(client);
      return client;
    },
    async quiet(): Promise<void> {
      const deadline = Date.now() + 10000;
      while (Date.now() < deadline && (open > 0 || Date.now() - lastActivity < 60)) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
    reset(): void {
      fake.tables.profiles.length = 0;
      fake.tables.settings.length = 0;
      fake.tables.dictation_events.length = 0;
      fake.settingsColumns = new Set(SETTINGS_COLUMNS);
      fake.overrides.clear();
      fake.requests.length = 0;
      fake.otpCodes.clear();
      fake.authCodes.clear();
      fake.stats = () => ({ status: 200, body: { total_words: 0, week_words: 0, streak_days: 0, wpm: 0 } });
    },
    async close(): Promise<void> {
      for (const client of clients) await client.removeAllChannels();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  });
}
