// Release → insert_text in the page, with a service on 127.0.0.1 that answers
// at once, for 2 s and 10 s takes. Prints the medians of each part.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { readFile, stat } from 'node:fs/promises';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const consoleDir = resolve(import.meta.dirname, '../..');
const ROUNDS = Number(process.env.ROUNDS ?? 15);
const work = mkdtempSync(join(tmpdir(), 'voxlet-round-bench-'));
const servers = [];
let browser;

function listen(server) {
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(`http://127.0.0.1:${server.address().port}`)));
}

try {
  let n = 0;
  // Set for one series: every answer closes its connection, so each request opens a new one.
  let closeEach = false;
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type, authorization', 'access-control-expose-headers': 'x-stt-ms' };
  const service = createServer((req, res) => {
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    req.resume();
    if (closeEach) res.setHeader('connection', 'close');
    req.on('end', () => {
      if (req.url.startsWith('/api/transcribe')) {
        n++;
        res.writeHead(200, { ...cors, 'content-type': 'application/json', 'x-stt-ms': '0' }).end(JSON.stringify({ text: `round ${n} of the benchmark` }));
      } else if (req.url.startsWith('/api/clean')) {
        res.writeHead(200, { ...cors, 'content-type': 'text/plain; charset=utf-8' });
        res.write(`Round ${n} `);
        res.end('of the benchmark.');
      } else res.writeHead(404, cors).end();
    });
  });
  servers.push(service);
  const serviceUrl = await listen(service);

  const site = join(work, 'site');
  await build({
    configFile: false, root: consoleDir, base: '/', logLevel: 'error',
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: { outDir: site, emptyOutDir: true, target: 'es2022', rollupOptions: { input: { harness: join(consoleDir, 'e2e/pages/dictation/index.html') } } },
  });
  writeFileSync(join(site, 'config.js'), `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: serviceUrl })};\n`);
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
  const pages = createServer(async (req, res) => {
    let file = normalize(join(site, new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(site)) return res.writeHead(403).end();
    if ((await stat(file).catch(() => null))?.isDirectory()) file = join(file, 'index.html');
    readFile(file).then((b) => res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(b), () => res.writeHead(404).end());
  });
  servers.push(pages);
  const pagesUrl = await listen(pages);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.goto(`${pagesUrl}/e2e/pages/dictation/`);
  await page.waitForFunction(() => typeof window.benchRounds === 'function');

  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
  const series = [
    { seconds: 2, cold: false, goal: '' },
    { seconds: 10, cold: false, goal: ' (goal <= 20 ms: Voxlet\'s own share, the service here does no work)' },
    { seconds: 10, cold: true, goal: ' (to compare with the line above: what warm connections save)' },
  ];
  for (const { seconds, cold, goal } of series) {
    closeEach = cold;
    await page.evaluate((s) => window.benchRounds(s, 3), seconds); // warm-up: JIT, connections
    const figures = await page.evaluate(([s, r]) => window.benchRounds(s, r), [seconds, ROUNDS]);
    const m = (k) => median(figures.map((f) => f[k])).toFixed(1);
    console.log(`round ${seconds}s take${cold ? ', a new connection per request' : ''}: release→insert_text median ${m('total')} ms${goal} ` +
      `(left to prepare at the release ${m('prepare')} ms, transcribe round trip ${m('transcribe')} ms, ` +
      `clean-up round trip ${m('clean')} ms, insertion call ${m('insert')} ms; ${ROUNDS} rounds, instant service)`);
  }
} finally {
  await browser?.close();
  for (const s of servers) { s.closeAllConnections?.(); s.close(); }
  rmSync(work, { recursive: true, force: true });
}
