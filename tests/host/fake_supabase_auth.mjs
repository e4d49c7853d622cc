// A small stand-in for a hosted Supabase project over HTTPS on 127.0.0.1, for the host's sign-in
// case: the PKCE code exchange (one code is known), the user and the REST reads the console makes
// once signed in. Every request is appended to REQUESTS as one JSON line.
// Usage: node fake_supabase_auth.mjs KEY CERT REQUESTS   (prints "port N" once listening)
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [key, cert, log] = process.argv.slice(2);
const KNOWN_CODE = 'good-code';
const EMAIL = 'cho@example.test';
const USER_ID = 'c3333333-3333-4333-8333-333333333333';
const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const token = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ sub: USER_ID, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) + 3600 })}.c2ln`;
const user = { id: USER_ID, aud: 'authenticated', role: 'authenticated', email: EMAIL, app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' };
const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': 'Content-Range' };

function send(res, status, body) {
  if (body === undefined) return res.writeHead(status, CORS).end();
  res.writeHead(status, { ...CORS, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
}

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const url = new URL(req.url ?? '/', 'https://127.0.0.1');
    if (req.method === 'OPTIONS') {
      return res.writeHead(204, { ...CORS, 'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*' }).end();
    }
    let body = null;
    try { body = JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null'); } catch { body = null; }
    appendFileSync(log, JSON.stringify({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body }) + '\n');
    if (url.pathname === '/auth/v1/token' && url.searchParams.get('grant_type') === 'pkce') {
      if (body?.auth_code !== KNOWN_CODE || !body?.code_verifier) {
        return send(res, 404, { code: 404, error_code: 'flow_state_not_found', msg: 'invalid flow state, no valid flow state found' });
      }
      return send(res, 200, { access_token: token, token_type: 'bearer', expires_in: 3600,
        expires_at: Math.floor(Date.now() / 1000) + 3600, refresh_token: 'refresh-1', user });
    }
    if (url.pathname === '/auth/v1/user') return send(res, req.headers.authorization === `Bearer ${token}` ? 200 : 401, user);
    if (url.pathname === '/auth/v1/logout') return send(res, 204);
    if (url.pathname === '/rest/v1/rpc/dictation_stats') return send(res, 200, { total_words: 0, week_words: 0, streak_days: 0, wpm: 0 });
    if (url.pathname.startsWith('/rest/v1/')) return req.method === 'GET' ? send(res, 200, []) : send(res, 201);
    send(res, 404, { message: `no route ${req.method} ${url.pathname}` });
  });
});
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
