// The layers import only downward: engine modules never reach into the bridge,
// the views, the page wiring or the component framework, and never touch the
// page, so they stay testable without one; the bridge knows nothing above it.
// ESLint's no-restricted-imports and no-restricted-globals (eslint.config.js)
// enforce it; these cases check that the rules cover the tree and catch each
// kind of breach.
import { join } from 'node:path';
import { ESLint } from 'eslint';
import { expect, test } from 'vitest';

const consoleDir = join(__dirname, '..');
const eslint = new ESLint({ cwd: consoleDir });
const LAYER_RULES = new Set(['no-restricted-imports', 'no-restricted-globals']);

async function layerFindings(code: string, file: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: join(consoleDir, file) });
  return result.messages.filter((m) => m.ruleId && LAYER_RULES.has(m.ruleId)).map((m) => m.message);
}

test('every module of src/ keeps to its layer', async () => {
  const results = await eslint.lintFiles(['src']);
  const offenders = results.flatMap((r) =>
    r.messages.filter((m) => m.ruleId && LAYER_RULES.has(m.ruleId)).map((m) => `${r.filePath}:${m.line} ${m.message}`));
  expect(offenders).toEqual([]);
}, 60_000);

test.each([
  ['engine importing the bridge', 'src/engine/x.ts', "import { invoke } from '../bridge/host';\nexport const f = invoke;"],
  ['engine importing a view', 'src/engine/audio/x.ts', "import { Console } from '../../views/Console';\nexport const f = Console;"],
  ['engine importing the wiring', 'src/engine/x.ts', "import { setupCloud } from '../wiring/cloud-setup';\nexport const f = setupCloud;"],
  ['engine importing preact', 'src/engine/x.ts', "import { render } from 'preact';\nexport const f = render;"],
  ['engine reading the page', 'src/engine/x.ts', 'export const f = () => window.location.href;'],
  ['engine using local storage', 'src/engine/x.ts', "export const f = () => localStorage.getItem('k');"],
  ['engine listening on the page', 'src/engine/x.ts', "export const f = () => addEventListener('blur', () => {});"],
  ['bridge importing the engine', 'src/bridge/x.ts', "import { showError } from '../engine/banners';\nexport const f = showError;"],
  ['bridge importing signals', 'src/bridge/x.ts', "import { signal } from '@preact/signals';\nexport const f = signal;"],
  ['a view importing the wiring', 'src/views/x.tsx', "import { setupDictation } from '../wiring/dictation-setup';\nexport const f = setupDictation;"],
])('the lint refuses %s', async (_name, file, code) => {
  expect(await layerFindings(code, file)).not.toEqual([]);
}, 60_000);

test.each([
  ['engine importing the engine and signals', 'src/engine/x.ts', "import { signal } from '@preact/signals';\nimport { History } from './history';\nexport const f = [signal, History];"],
  ['a view importing the bridge and the engine', 'src/views/x.tsx', "import { hostWindow } from '../bridge/host';\nimport { showError } from '../engine/banners';\nexport const f = [hostWindow, showError];"],
  ['the wiring using the page', 'src/wiring/x.ts', "export const f = () => addEventListener('blur', () => {});"],
])('the lint allows %s', async (_name, file, code) => {
  expect(await layerFindings(code, file)).toEqual([]);
}, 60_000);
