import { defineConfig } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { vadFiles } from './vite-plugins/vad-files';
import { versionDefine } from './vite-plugins/version';

// One HTML entry per route under pages/; the host and the service serve `route/` as
// `route/index.html`. The pages folder is the build's root, so dist/ keeps the routes' paths.
const pagesDir = resolve(import.meta.dirname, 'pages');
const pages = {
  app: 'app/index.html',
  overlay: 'overlay/index.html',
  'sign-in': 'sign-in/index.html',
  'auth-desktop': 'auth/desktop/index.html',
  // The website: the landing page, its two texts and the page for unknown paths.
  site: 'index.html',
  privacy: 'privacy/index.html',
  terms: 'terms/index.html',
  'not-found': '404.html',
};

// The release's number from the repository's VERSION file, for the pages' download links: Vite
// hands VITE_ variables to the code (import.meta.env) and to the HTML (%VITE_VOXLET_VERSION%).
process.env.VITE_VOXLET_VERSION ??= readFileSync(resolve(import.meta.dirname, '../VERSION'), 'utf8').trim();

export default defineConfig({
  root: pagesDir,
  base: '/',
  publicDir: resolve(import.meta.dirname, 'public'),
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  define: versionDefine(),
  // The voice-activity files ship with the pages under /vad/ so dictation works offline.
  plugins: [vadFiles()],
  build: {
    outDir: resolve(import.meta.dirname, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(pagesDir, file)])),
    },
  },
});
