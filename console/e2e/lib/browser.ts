// Shared page-test helpers: a static server for dist/ on 127.0.0.1 and Debian's Chromium.
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type LaunchOptions } from 'playwright-core';

export const distDir = resolve(__dirname, '../../dist');
export const outputDir = resolve(__dirname, '../../../test-output');

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2',
  '.woff': 'font/woff', '.json': 'application/json', '.wasm': 'application/wasm', '.onnx': 'application/octet-stream',
};

export interface StaticServer { url: string; close(): Promise<void> }

/** Serves dist/ like the host does: `route/` resolves to `route/index.html`. */
export async function serveDist(root = distDir): Promise<StaticServer> {
  const server: Server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
      let file = normalize(join(root, path));
      if (!file.startsWith(root)) { res.writeHead(403).end(); return; }
      const info = await stat(file).catch(() => null);
      if (info?.isDirectory()) file = join(file, 'index.html');
      else if (!info && !extname(file)) file = join(file, 'index.html');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as { port: number }).port;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(() => ok())) };
}

export interface ChromiumHandle { browser: Browser; close(): Promise<void> }

/** Debian's Chromium, headless; playwright gives each launch a fresh temporary profile.
 *  Extra flags are for fake microphones and the like. */
export async function launchChromium(extraArgs: string[] = [], options: LaunchOptions = {}): Promise<ChromiumHandle> {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs,
    ],
    ...options,
  });
  return {
    browser,
    close: () => browser.close(),
  };
}
