#!/usr/bin/env bash
# Size of the console page /app's JavaScript as built: raw and Brotli (quality
# 11, as the host embeds it), split into what the first load fetches (the entry
# and its static imports) and what is loaded lazily through dynamic imports.
# The voice-activity files under /vad/ are counted apart and never included.
set -euo pipefail
cd "$(dirname "$0")/../console"

if [ ! -f dist/app/index.html ]; then
  flock /tmp/voxlet-dist.lock npx vite build >/dev/null
fi

flock -s /tmp/voxlet-dist.lock node --input-type=module <<'JS'
import { readFileSync, existsSync } from 'node:fs';
import { join, dirname, posix } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = 'dist';
const html = readFileSync(join(dist, 'app/index.html'), 'utf8');
const entries = [...html.matchAll(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)].map((m) => m[1]);

// Follows imports between built chunks; `import("x")` is lazy, every other
// relative import or preload-list entry of a first-load chunk is static.
function imports(file) {
  const code = readFileSync(join(dist, file), 'utf8');
  const resolve = (target) => (target.startsWith('/') ? target : posix.join(posix.dirname(file), target));
  const lazy = [...code.matchAll(/import\(\s*["'`]([^"'`]+\.js)["'`]\s*\)/g)].map((m) => resolve(m[1]));
  const all = [...code.matchAll(/["'`]((?:\.{1,2})?\/[^"'`]+\.js)["'`]/g)].map((m) => resolve(m[1]));
  const staticOnes = [...code.matchAll(/(?:^|[;\s}])(?:import|export)\s*(?:[\w*${}\s,]+from\s*)?["'`]([^"'`]+\.js)["'`]/g)].map((m) => resolve(m[1]));
  return { staticOnes, lazy: lazy.length ? lazy : all.filter((f) => !staticOnes.includes(f)) };
}

const first = new Set();
const queue = entries.map((e) => e.replace(/^\//, ''));
const lazyRoots = new Set();
while (queue.length) {
  const file = queue.shift();
  if (first.has(file) || !existsSync(join(dist, file))) continue;
  first.add(file);
  const { staticOnes, lazy } = imports(file);
  queue.push(...staticOnes.map((f) => f.replace(/^\//, '')));
  for (const f of lazy) lazyRoots.add(f.replace(/^\//, ''));
}
const lazySet = new Set();
const lazyQueue = [...lazyRoots];
while (lazyQueue.length) {
  const file = lazyQueue.shift();
  if (first.has(file) || lazySet.has(file) || file.startsWith('vad/') || !existsSync(join(dist, file))) continue;
  lazySet.add(file);
  const { staticOnes, lazy } = imports(file);
  lazyQueue.push(...[...staticOnes, ...lazy].map((f) => f.replace(/^\//, '')));
}

const sizes = (files) => {
  let raw = 0, br = 0;
  for (const f of files) {
    const bytes = readFileSync(join(dist, f));
    raw += bytes.length;
    br += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { raw, br };
};
const kb = (n) => (n / 1024).toFixed(1).padStart(8) + ' KB';
const report = (label, files) => {
  const { raw, br } = sizes(files);
  console.log(`${label.padEnd(34)} raw ${kb(raw)}   brotli ${kb(br)}   (${files.length} files)`);
  if (label !== 'total') for (const f of files.sort()) console.log(`    ${f}`);
  return br;
};
console.log('console /app JavaScript (the /vad/ files excluded)');
const firstBr = report('first load', [...first]);
report('lazily loaded', [...lazySet]);
report('total', [...first, ...lazySet]);
console.log(`first-load goal: <= 80 KB brotli — ${firstBr <= 80 * 1024 ? 'met' : 'NOT met'}`);
JS
