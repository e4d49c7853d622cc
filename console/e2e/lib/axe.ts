// The accessibility check for the page tests: axe-core injected into the page
// as it stands, its serious and critical findings handed back as short lines
// ("rule: selector — summary") so a failing test says what to fix.
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const axeSource: string = createRequire(import.meta.url)('axe-core').source;

export interface AxeOptions {
  /** Limits the check to this element (a CSS selector); the whole document by default. */
  include?: string;
  /** Rules left out, each with the reason in the caller's comment. */
  disableRules?: string[];
}

/** Runs axe-core on the page and returns its serious and critical findings, one line per element. */
export async function axeFindings(page: Page, options: AxeOptions = {}): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async ({ include, disableRules }) => {
    const axe = (window as unknown as { axe: { run(ctx: unknown, opts: unknown): Promise<{ violations: {
      id: string; impact?: string | null; nodes: { target: unknown[]; failureSummary?: string }[];
    }[] }> } }).axe;
    const rules = Object.fromEntries((disableRules ?? []).map((id) => [id, { enabled: false }]));
    const result = await axe.run(include ? { include: [include] } : document, { resultTypes: ['violations'], rules });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${(n.failureSummary ?? '').replace(/\s+/g, ' ').slice(0, 200)}`));
  }, options);
}
