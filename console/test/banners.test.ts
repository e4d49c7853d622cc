// The console's banners: which show, in which order, and what closing each one does.
import { signal } from '@preact/signals';
import { beforeEach, expect, test } from 'vitest';
import { Banners } from '../src/engine/banners';
import type { HostStatus } from '../src/engine/host-status';
import { Prefs, type KeyValueStore } from '../src/engine/prefs';

const memory = (): KeyValueStore & { map: Map<string, string> } => {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
};
const hostStatus = signal<HostStatus | null>(null);
let banners: Banners;
const kinds = () => banners.shown.value.map((b) => b.kind);
const report = (fields: Partial<HostStatus>) =>
  (hostStatus.value = { tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', desktop: '', toggle: false, ...fields });

let store: ReturnType<typeof memory>;
beforeEach(() => {
  store = memory();
  const prefs = new Prefs({ store });
  report({});
  banners = new Banners({ hostStatus, trayNoticeDismissed: prefs.trayNoticeDismissed, dismissTrayNotice: prefs.dismissTrayNotice });
});

test('the most pressing two show: a missing service, then an error, a notice, the missing tray', () => {
  report({ tray: false, service: 'missing' });
  banners.showNotice('Saved to My Words: Acme');
  banners.showError('Transcription failed.');
  expect(banners.pending.value.map((b) => [b.kind, b.tone])).toEqual([
    ['service-missing', 'error'], ['error', 'error'], ['notice', 'notice'], ['tray-missing', 'notice'],
  ]);
  expect(kinds()).toEqual(['service-missing', 'error']);
  banners.close('error');
  expect([banners.error.value, kinds()]).toEqual([null, ['service-missing', 'notice']]);
  banners.close('notice');
  expect([banners.notice.value, kinds()]).toEqual([null, ['service-missing', 'tray-missing']]);
});

test('a closed standing state stays closed until it changes; the tray notice for good', () => {
  report({ tray: false, service: 'missing' });
  banners.close('service-missing');
  banners.close('tray-missing');
  expect(kinds()).toEqual([]);
  expect(store.map.get('voxlet.traynotice')).toBe('1');
  // The service answers, then goes missing again: that is news.
  report({ tray: false, service: 'running' });
  report({ tray: false, service: 'missing' });
  expect(kinds()).toEqual(['service-missing']);
  // The next page start reads the closed tray notice back.
  expect(new Prefs({ store }).trayNoticeDismissed.value).toBe(true);
});
