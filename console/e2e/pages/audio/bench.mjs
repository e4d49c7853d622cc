// Figures for the audio engine in Chromium: WAV preparation of a 10 s take and the VAD's cost per frame.
// Usage: node e2e/pages/audio/bench.mjs BUILT_HARNESS_DIR
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const root = process.argv[2];
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm' };
const server = createServer(async (req, res) => {
  let file = normalize(join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
  if (!file.startsWith(root)) return res.writeHead(403).end();
  if (file.endsWith('/')) file += 'index.html';
  const body = await readFile(file).catch(() => null);
  if (!body) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${server.address().port}/e2e/pages/audio/`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => 'harness' in window, undefined, { timeout: 10_000 });
  const encode = await page.evaluate(() => window.harness.benchEncode(101));
  const vadMs = await page.evaluate(() => window.harness.benchVad(200));
  const ms = (x) => x.toFixed(2);
  console.log(`console-engine: resampleTo16k + encodeWav, 10 s at 48 kHz: median ${ms(encode.separate)} ms (goal <= 5 ms)`);
  console.log(`console-engine: the same without making the Blob (encodeWavBytes): median ${ms(encode.bytesOnly)} ms`);
  console.log(`console-engine: the same in one pass (encodeWav16k): median ${ms(encode.onePass)} ms (goal <= 5 ms)`);
  console.log(`console-engine: take prepared while recording: ${ms(encode.perChunk)} ms per 4096-sample chunk, ` +
    `${ms(encode.atRelease)} ms left at the release (medians; goal <= 5 ms at the release)`);
  console.log(`console-engine: Silero VAD per 96 ms frame: median ${vadMs.toFixed(2)} ms (goal <= 2 ms)`);
} finally {
  await browser.close();
  server.close();
}
