// A stand-in for the host's injected page bridge, installed before the page's
// own scripts run. It delivers emits to the page's listeners like the host's
// broadcast does, and records every emit and command for the test to read.
import type { Page } from 'playwright-core';

export interface FakeBridgeLog {
  emits: { event: string; payload: unknown }[];
  invokes: { command: string; args: Record<string, unknown> }[];
}

declare global {
  interface Window {
    __fakeBridge?: FakeBridgeLog & { deliver(event: string, payload: unknown): void };
  }
}

/** Installs the bridge. The console's profile counts as one that finished the setup tour, so
 *  pages not about the tour see what a returning user sees; `firstRun` starts a new user. */
export async function installFakeBridge(page: Page, options: { firstRun?: boolean } = {}): Promise<void> {
  if (!options.firstRun) await page.addInitScript(() => { try { localStorage.setItem('voxlet.onboarded', '1'); } catch { /* opaque origin */ } });
  await page.addInitScript(() => {
    const listeners = new Map<string, Set<(payload: unknown) => void>>();
    const log = {
      emits: [] as { event: string; payload: unknown }[],
      invokes: [] as { command: string; args: Record<string, unknown> }[],
      deliver(event: string, payload: unknown) {
        for (const handler of listeners.get(event) ?? []) handler(payload);
      },
    };
    window.__fakeBridge = log;
    window.__voxlet = {
      async invoke(command: string, args: Record<string, unknown>) {
        log.invokes.push({ command, args });
        return null;
      },
      listen(event: string, handler: (payload: unknown) => void) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      },
      emit(event: string, payload: unknown) {
        log.emits.push({ event, payload });
        log.deliver(event, payload);
      },
    };
  });
}

/** Sends an event to the page as the host would. */
export function deliver(page: Page, event: string, payload: unknown = null): Promise<void> {
  return page.evaluate(([e, p]) => window.__fakeBridge!.deliver(e as string, p), [event, payload] as const);
}
