import { defineConfig } from 'vite';
import { resolve } from 'node:path';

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
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(import.meta.dirname, file)])),
    },
  },
});
