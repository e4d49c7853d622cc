// The console's banners: which show, in which order, and what closing each one does.
import { beforeEach, expect, test } from 'vitest';
import { closeBanner, errorBanner, noticeBanner, pendingBanners, showError, showNotice, shownBanners } from '../src/engine/banners';
import { applyHostStatus } from '../src/engine/host-status';
import { initPrefs, trayNoticeDismissed, type KeyValueStore } from '../src/engine/prefs';

const memory = (): KeyValueStore & { map: Map<string, string> } => {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
};
const kinds = () => shownBanners.value.map((b) => b.kind);
const report = (fields: Record<string, unknown>) =>
  applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', ...fields });

let store: ReturnType<typeof memory>;
beforeEach(() => {
  store = memory();
  initPrefs({ store });
  report({});
  showError(null);
  showNotice(null);
});

test('the most pressing two show: a missing service, then an error, a notice, the missing tray', () => {
  report({ tray: false, service: 'missing' });
  showNotice('Saved to My Words: Acme');
  showError('Transcription failed.');
  expect(pendingBanners.value.map((b) => [b.kind, b.tone])).toEqual([
    ['service-missing', 'error'], ['error', 'error'], ['notice', 'notice'], ['tray-missing', 'notice'],
  ]);
  expect(kinds()).toEqual(['service-missing', 'error']);
  closeBanner('error');
  expect([errorBanner.value, kinds()]).toEqual([null, ['service-missing', 'notice']]);
  closeBanner('notice');
  expect([noticeBanner.value, kinds()]).toEqual([null, ['service-missing', 'tray-missing']]);
});

test('a closed standing state stays closed until it changes; the tray notice for good', () => {
  report({ tray: false, service: 'missing' });
  closeBanner('service-missing');
  closeBanner('tray-missing');
  expect(kinds()).toEqual([]);
  expect(store.map.get('voxlet.traynotice')).toBe('1');
  // The service answers, then goes missing again: that is news.
  report({ tray: false, service: 'running' });
  report({ tray: false, service: 'missing' });
  expect(kinds()).toEqual(['service-missing']);
  // The next page start reads the closed tray notice back.
  initPrefs({ store });
  expect(trayNoticeDismissed.value).toBe(true);
});
