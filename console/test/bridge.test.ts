import { afterEach, expect, test, vi } from 'vitest';
import { emit, hostWindow, invoke, isHost, listen, type InjectedBridge } from '../src/bridge/host';

const g = globalThis as { window?: { __voxlet?: InjectedBridge } };
afterEach(() => { delete g.window; });

function installFakeHost() {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const calls: unknown[][] = [];
  const bridge: InjectedBridge = {
    invoke: async (command, args) => {
      calls.push(['invoke', command, args]);
      if (command === 'open_url') throw 'only https urls';
      return null;
    },
    listen: (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    emit: async (event, payload) => {
      calls.push(['emit', event, payload]);
      for (const h of handlers.get(event) ?? []) h(payload);
      throw new Error('emit refused');
    },
    window: { minimize: () => { calls.push(['window', 'minimize']); } },
  };
  g.window = { __voxlet: bridge };
  return { calls };
}

test('outside the host nothing is sent and nothing fails', async () => {
  expect(isHost()).toBe(false);
  await expect(invoke('insert_text', { text: 'x' })).resolves.toBeNull();
  expect(() => emit('flow-idle', null)).not.toThrow();
  expect(() => hostWindow.show()).not.toThrow();
  const unlisten = listen('ptt-press', () => {});
  expect(() => unlisten()).not.toThrow();
});

test('inside the host: commands, rejections, events, window operations', async () => {
  const { calls } = installFakeHost();
  expect(isHost()).toBe(true);
  await expect(invoke('set_watch', { enabled: true })).resolves.toBeNull();
  await expect(invoke('open_url', { url: 'http://x' })).rejects.toThrow('only https urls');

  const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
  const got: unknown[] = [];
  listen('ptt-press', () => { throw new Error('broken handler'); });
  const unlisten = listen('ptt-press', (ctx) => got.push(ctx));
  emit('ptt-press', 'Editor');
  unlisten();
  emit('ptt-press', 'Later');
  await new Promise((ok) => setTimeout(ok, 0));
  quiet.mockRestore();
  expect(got).toEqual(['Editor']);

  hostWindow.minimize();
  hostWindow.toggleMaximize(); // not offered by this host: nothing happens
  expect(calls).toContainEqual(['window', 'minimize']);
  expect(calls).toContainEqual(['emit', 'ptt-press', 'Editor']);
});

test('the command and event names are the host\'s own list, both ways', async () => {
  const { commandNames, eventNames, pillMessageKinds } = await import('../src/bridge/host');
  const messages = (await import('../../host/core/messages.json')).default;
  expect(commandNames).toEqual(messages.commands);
  expect(eventNames).toEqual(messages.events);
  expect([...pillMessageKinds].sort()).toEqual(['cleanup-failed', 'copied', 'edited', 'microphone', 'nothing-heard', 'recognition-failed', 'service-down']);
});
