// The layers import only downward: engine modules never reach into views or
// the component framework, so they stay testable without a page.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, test } from 'vitest';

const root = join(__dirname, '..', 'src');

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [join(dir, e.name)] : []);
}

test.each([
  ['engine', /from\s+['"](?:preact(?:\/[\w-]+)?|[./]+\/views\/[^'"]*)['"]/],
  ['bridge', /from\s+['"](?:preact(?:\/[\w-]+)?|@preact\/signals|[./]+\/(?:views|engine)\/[^'"]*)['"]/],
])('%s modules import nothing from the layers above', (layer, forbidden) => {
  const offenders = files(join(root, layer))
    .filter((f) => !/\.test\.tsx?$/.test(f))
    .filter((f) => forbidden.test(readFileSync(f, 'utf8')))
    .map((f) => relative(root, f));
  expect(offenders).toEqual([]);
});
