// Draws the overlay page as Chromium does, at the overlay window's size on a transparent page,
// with the bars at the height they rest at in the host (4 px; a plain browser leaves them at the
// markup's 6 px). The page's files come from console/dist, as the host serves them.
// Usage: node pill_reference.mjs OUT.png
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const dist = join(root, 'console/dist');
const { chromium } = createRequire(join(root, 'console/package.json'))('playwright-core');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage({ viewport: { width: 220, height: 104 } });
  await page.route('http://voxlet.test/**', async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = normalize(join(dist, path.endsWith('/') ? path + 'index.html' : path));
    const body = file.startsWith(dist) ? await readFile(file).catch(() => null) : null;
    await (body ? route.fulfill({ body, contentType: types[extname(file)] ?? 'application/octet-stream' }) : route.fulfill({ status: 404 }));
  });
  await page.goto('http://voxlet.test/overlay/');
  await page.$$eval('.bars > i', (bars) => bars.forEach((b) => { b.style.height = '4px'; }));
  await page.screenshot({ path: process.argv[2], omitBackground: true });
} finally {
  await browser.close();
}
