// Builds the test-only audio harness page (with the /vad/ files) for page tests and benchmarks.
import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { vadFiles } from '../../../vite-plugins/vad-files';

const consoleDir = resolve(import.meta.dirname, '../../..');

export default defineConfig({
  root: consoleDir,
  base: '/',
  logLevel: 'error',
  plugins: [vadFiles()],
  build: {
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: { harness: resolve(import.meta.dirname, 'index.html') } },
  },
});
