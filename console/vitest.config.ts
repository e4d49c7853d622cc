import { defineConfig } from 'vitest/config';
import { versionDefine } from './vite-plugins/version';

// Unit tests: engine modules and views without a browser.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  define: versionDefine(),
  test: {
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    environment: 'node',
    passWithNoTests: true,
    // supabase-js needs a global WebSocket, which Node 20 has only behind this flag.
    execArgv: ['--experimental-websocket'],
  },
});
