import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { vadFiles } from './vite-plugins/vad-files';
import { readVersion, versionDefine } from './vite-plugins/version';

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

// The website's HTML names the release in its download links (%VITE_VOXLET_VERSION%); the code
// reads the same number through src/version.ts.
process.env.VITE_VOXLET_VERSION ??= readVersion();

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
