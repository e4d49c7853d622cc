// Service requests against a real HTTP server on 127.0.0.1.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { resolveConfig } from '../../src/engine/config';
import { errorText, ServiceClient } from '../../src/engine/requests';

interface Seen { method: string; url: string; headers: IncomingHttpHeaders; body: string }
let server: Server;
let base = '';
let seen: Seen[] = [];
/** The token the client reads; each test sets its own. */
let token: string | null = null;
/** The base address with a trailing slash, as a served configuration may write it. */
const client = () => new ServiceClient({ baseUrl: base + '/', token: () => token });

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      seen.push({ method: req.method!, url: req.url!, headers: req.headers, body: Buffer.concat(chunks).toString() });
      if (req.url === '/api/fail') res.writeHead(400, { 'content-type': 'application/json' }).end('{"error":"Audio too short"}');
      else res.writeHead(200).end('ok');
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise<void>((ok) => server.close(() => ok())));
beforeEach(() => {
  seen = [];
  token = null;
});

describe('authHeaders', () => {
  test.each([
    [null, {}],
    ['', {}],
    ['tok.en', { Authorization: 'Bearer tok.en' }],
  ])('token %j', (value, headers) => {
    token = value;
    expect(client().authHeaders()).toEqual(headers);
  });
});

describe.each([null, 'abc.def.ghi'])('requests with token %j', (value) => {
  beforeEach(() => { token = value; });
  const bearer = value ? `Bearer ${value}` : undefined;

  test('JSON always carries its content type and the body as JSON', async () => {
    const res = await client().postJson('/api/clean', { transcript: 'héllo', vocabulary: [] });
    expect(res.ok).toBe(true);
    const [req] = seen;
    expect(req.method).toBe('POST');
    expect(req.url).toBe('/api/clean');
    expect(req.headers['content-type']).toBe('application/json');
    expect(req.headers.authorization).toBe(bearer);
    expect(JSON.parse(req.body)).toEqual({ transcript: 'héllo', vocabulary: [] });
  });

  test('a form never sets its own content type, so the boundary the layer picks is used', async () => {
    const form = new FormData();
    form.append('language', 'pt');
    form.append('audio', new Blob([new Uint8Array([82, 73, 70, 70])], { type: 'audio/wav' }), 'take.wav');
    await client().postForm('/api/transcribe', form);
    const [req] = seen;
    const type = req.headers['content-type'] ?? '';
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type)?.[1];
    expect(boundary).toBeTruthy();
    expect(req.body).toContain(`--${boundary}`);
    expect(req.body).toContain('name="language"\r\n\r\npt');
    expect(req.headers.authorization).toBe(bearer);
  });

  test('an empty request has no body and no content type', async () => {
    await client().postEmpty('/api/delete-my-data');
    const [req] = seen;
    expect(req.body).toBe('');
    expect(req.headers['content-type']).toBeUndefined();
    expect(req.headers.authorization).toBe(bearer);
  });
});

test('a request takes the token as it is when the request is built', async () => {
  const requests = client();
  token = 'old';
  const first = requests.postJson('/api/command', {});
  token = 'new';
  await first;
  await requests.postJson('/api/command', {});
  expect(seen.map((s) => s.headers.authorization)).toEqual(['Bearer old', 'Bearer new']);
});

test('the error text of a failed answer is read when there is one', async () => {
  expect(await errorText(await client().postJson('/api/fail', {}))).toBe('Audio too short');
  expect(await errorText(await client().postJson('/api/ok', {}))).toBeNull();
});

describe('configuration', () => {
  const defaults = { serviceBaseUrl: 'http://127.0.0.1:8787', supabaseUrl: '', supabaseAnonKey: '' };
  test.each([
    [undefined, defaults],
    [null, defaults],
    ['garbage', defaults],
    [{ serviceBaseUrl: 'https://voxlet.example//' }, { ...defaults, serviceBaseUrl: 'https://voxlet.example' }],
    [{ supabaseUrl: 'https://p.supabase.co', supabaseAnonKey: ' k ' }, { ...defaults, supabaseUrl: 'https://p.supabase.co', supabaseAnonKey: 'k' }],
    [{ serviceBaseUrl: 42, supabaseUrl: {} }, defaults],
  ])('served %j', (served, expected) => {
    expect(resolveConfig(served, defaults)).toEqual(expected);
  });
});
