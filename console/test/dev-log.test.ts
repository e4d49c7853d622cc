// The developer log: the settings push is the one writer a user's console
// ever shows; other failures the page survives stay quiet unless the log is
// made verbose.
import { afterEach, beforeEach, expect, test, vi, type MockInstance } from 'vitest';
import { listen, type InjectedBridge } from '../src/bridge/host';
import { Prefs } from '../src/engine/prefs';
import { Session } from '../src/engine/session';
import { devLog } from '../src/log';

let written: MockInstance;
beforeEach(() => { written = vi.spyOn(console, 'error').mockImplementation(() => {}); });
afterEach(() => {
  written.mockRestore();
  devLog.setVerbose(false);
  delete (globalThis as { window?: unknown }).window;
});


test.each<[string, () => Promise<void>]>([
  ['a session client that cannot be made', async () => {
    await new Session({ configured: () => true, auth: async () => { throw new Error('offline'); } }).start({ onSignedOut: () => {} });
  }],
  ['a sign-out handler that throws', async () => {
    await new Session({
      configured: () => true,
      auth: async () => ({ getSession: async () => ({ data: { session: null } }), onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }) }),
    }).start({ onSignedOut: () => { throw new Error('no page to go to'); } });
  }],
  ['a settings push that cannot even be armed', async () => {
    new Prefs({ schedulePush: () => { throw new Error('timer refused'); } }).scheduleSettingsPush();
  }],
  ['a host event handler that throws', async () => {
    const handlers: ((p: unknown) => void)[] = [];
    const bridge = { invoke: async () => null, listen: (_e: string, h: (p: unknown) => void) => { handlers.push(h); }, emit: async () => {} };
    (globalThis as { window?: unknown }).window = { __voxlet: bridge as unknown as InjectedBridge };
    listen('ptt-press', () => { throw new Error('broken handler'); });
    handlers[0]('Editor');
  }],
])('%s writes nothing to the developer log by default, and a line when verbose', async (_name, run) => {
  await run();
  expect(written).not.toHaveBeenCalled();
  devLog.setVerbose(true);
  await run();
  expect(written).toHaveBeenCalledTimes(1);
});

test('the settings push line is always written', () => {
  devLog.report('settings push failed: offline');
  expect(written.mock.calls).toEqual([['settings push failed: offline']]);
});
