// The console's lint: the layering rules, so the layers import only downward
// (engine and bridge below views, the page wiring on top), and no DOM in the
// engine, so it runs in Vitest without a page.
import tseslint from 'typescript-eslint';

// A relative import that reaches into one of the named layer folders.
const layer = (...names) => `^(\\.{1,2}/)+(.*/)?(${names.join('|')})(/|$)`;

// The page's globals; the engine gets them handed in by the page's wiring.
const domGlobals = [
  'window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage',
  'addEventListener', 'removeEventListener', 'requestAnimationFrame', 'cancelAnimationFrame',
].map((name) => ({ name, message: 'engine/ runs without a page: take it as a collaborator from src/wiring/.' }));

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-output/'] },
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    languageOptions: { parser: tseslint.parser, sourceType: 'module' },
    plugins: { '@typescript-eslint': tseslint.plugin },
  },
  ...tseslint.configs.recommended,
  {
    // Page tests reach into the pages' own globals, which have no types here.
    files: ['e2e/**/*.test.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    files: ['src/engine/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': ['error', {
        paths: [{ name: 'preact', message: 'engine/ renders nothing.' }],
        patterns: [
          { regex: '^preact/', message: 'engine/ renders nothing.' },
          { regex: layer('bridge', 'views', 'wiring'), message: 'engine/ imports nothing from bridge/, views/ or wiring/.' },
        ],
      }],
      'no-restricted-globals': ['error', ...domGlobals],
    },
  },
  {
    files: ['src/bridge/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': ['error', {
        paths: [
          { name: 'preact', message: 'bridge/ renders nothing.' },
          { name: '@preact/signals', message: 'bridge/ holds no page state.' },
        ],
        patterns: [
          { regex: '^preact/', message: 'bridge/ renders nothing.' },
          { regex: layer('engine', 'views', 'wiring', 'texts'), message: 'bridge/ imports nothing from the layers above it.' },
        ],
      }],
    },
  },
  {
    files: ['src/views/**/*.{ts,tsx}', 'src/texts/**/*.ts'],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [{ regex: layer('wiring'), message: 'Only the page entries and the wiring build the page.' }],
      }],
    },
  },
);
