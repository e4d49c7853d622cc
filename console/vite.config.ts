import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { vadFiles } from './vite-plugins/vad-files';

// One HTML entry per route; the host and the service serve `route/` as `route/index.html`.
const pages = {
  app: 'app/index.html',
  overlay: 'overlay/index.html',
  'sign-in': 'sign-in/index.html',
  'auth-desktop': 'auth/desktop/index.html',
};

export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  publicDir: 'public',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  // The voice-activity files ship with the pages under /vad/ so dictation works offline.
  plugins: [vadFiles()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(import.meta.dirname, file)])),
    },
  },
});
