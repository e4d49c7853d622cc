import { defineConfig } from 'vitest/config';

// Page tests: the built pages (dist/) in Debian's Chromium through playwright-core.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    // Chromium's first start and the font cache, warmed before the first timed wait.
    globalSetup: ['e2e/global-setup.ts'],
    environment: 'node',
    passWithNoTests: true,
    // supabase-js needs a global WebSocket, which Node 20 has only behind this flag.
    execArgv: ['--experimental-websocket'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Chromium is heavy on a 2-core machine: one file at a time.
    fileParallelism: false,
  },
});
