// Page-test helpers for dictation: builds the test-only harness page into a
// temporary folder, makes spoken fixtures, and runs a small service on
// 127.0.0.1 that answers the round's requests.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const consoleDir = resolve(__dirname, '../..');

export function tempDir(prefix: string): { dir: string; remove(): void } {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Builds the harness; serve the folder with serveDist and open /e2e/pages/dictation/. */
export async function buildDictationHarness(outDir: string, serviceUrl: string): Promise<void> {
  await build({
    configFile: false,
    root: consoleDir,
    base: '/',
    logLevel: 'error',
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      rollupOptions: { input: { harness: resolve(consoleDir, 'e2e/pages/dictation/index.html') } },
    },
  });
  writeFileSync(join(outDir, 'config.js'), `window.__VOXLET_CONFIG__ = ${JSON.stringify({ serviceBaseUrl: serviceUrl })};\n`);
}

/** Spoken text from espeak-ng at 48 kHz mono, padded with silence. */
export function spokenWav(dir: string, text: string, padBefore: number, padAfter: number): string {
  const raw = join(dir, 'raw.wav');
  const file = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', raw, text], { timeout: 30_000 });
  execFileSync('sox', [raw, '-r', '48000', '-c', '1', '-b', '16', file, 'pad', String(padBefore), String(padAfter)], { timeout: 30_000 });
  return file;
}

/** A cough-length burst of voice (0.18 s of an "ah", at most 3 detector frames)
 *  between stretches of silence long enough to end an utterance. */
export function burstWav(dir: string): string {
  const raw = join(dir, 'ah.wav');
  const file = join(dir, 'burst.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '200', '-w', raw, 'ah'], { timeout: 30_000 });
  execFileSync('sox', [raw, '-r', '48000', '-c', '1', '-b', '16', file, 'trim', '0', '0.18', 'pad', '3', '3'], { timeout: 30_000 });
  return file;
}

export interface ServiceRequest { path: string; headers: IncomingMessage['headers']; body: Buffer }

export interface StubService {
  url: string;
  requests: ServiceRequest[];
  close(): Promise<void>;
}

export interface StubAnswers {
  transcript: string;
  /** Pieces of the streamed clean-up answer. */
  cleaned: string[];
  /** Server time reported for the transcription. */
  sttMs?: number;
}

/** A service that answers at once: the benchmark measures the page, not the engines. */
export async function startStubService(answers: StubAnswers): Promise<StubService> {
  const requests: ServiceRequest[] = [];
  const server = createServer((req, res: ServerResponse) => {
    const cors = {
      'access-control-allow-origin': '*',
      'access-control-allow-headers': 'content-type, authorization',
      'access-control-expose-headers': 'x-stt-ms',
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors).end(); return; }
    const parts: Buffer[] = [];
    req.on('data', (p: Buffer) => parts.push(p));
    req.on('end', () => {
      const path = new URL(req.url ?? '/', 'http://x').pathname;
      requests.push({ path, headers: req.headers, body: Buffer.concat(parts) });
      if (path === '/api/transcribe') {
        res.writeHead(200, { ...cors, 'content-type': 'application/json', ...(answers.sttMs !== undefined && { 'x-stt-ms': String(answers.sttMs) }) })
          .end(JSON.stringify({ text: answers.transcript }));
      } else if (path === '/api/clean') {
        res.writeHead(200, { ...cors, 'content-type': 'text/plain; charset=utf-8' });
        for (const piece of answers.cleaned) res.write(piece);
        res.end();
      } else if (path === '/api/command') {
        res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ command: false }));
      } else {
        res.writeHead(404, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ error: 'not found' }));
      }
    });
  });
  server.keepAliveTimeout = 30_000;
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${(server.address() as { port: number }).port}`,
    requests,
    close: () => new Promise((ok) => { server.closeAllConnections(); server.close(() => ok()); }),
  };
}
