// The console page's banners. Failures show a fixed text in the error slot;
// confirmations go to the notice slot; the host adds two standing states (the
// service does not answer, there is no tray). Setting a new text replaces the
// old one; null clears the slot.
//
// At most two banners show at a time, the most pressing first, so a burst of
// messages never pushes the page down; closing one shows the next. Every
// banner can be closed: a standing state stays closed until it changes (the
// no-tray notice for good on this machine).
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { texts } from '../texts/console';
import { hostStatus, missingServiceAddress } from './host-status';
import { dismissTrayNotice, trayNoticeDismissed } from './prefs';

export const errorBanner = signal<string | null>(null);
export const noticeBanner = signal<string | null>(null);
/** The service address whose "not running" banner the user closed; forgotten once the service
 *  answers, so its going missing again is news. */
const serviceMissingClosed = signal<string | null>(null);
hostStatus.subscribe((status) => {
  if (status?.service !== 'missing') serviceMissingClosed.value = null;
});

export function showError(text: string | null): void {
  errorBanner.value = text || null;
}

export function showNotice(text: string | null): void {
  noticeBanner.value = text || null;
}

export function dismissNotice(): void {
  noticeBanner.value = null;
}

export type BannerKind = 'service-missing' | 'error' | 'notice' | 'tray-missing';

export interface Banner {
  kind: BannerKind;
  /** Errors are announced at once (an alert); the others politely. */
  tone: 'error' | 'notice';
  text: string;
}

/** Every banner that wants to show, most pressing first. */
export const pendingBanners: ReadonlySignal<readonly Banner[]> = computed(() => {
  const out: Banner[] = [];
  const missing = missingServiceAddress();
  if (missing !== null && serviceMissingClosed.value !== missing) {
    out.push({ kind: 'service-missing', tone: 'error', text: texts.host.serviceMissing(missing) + texts.host.serviceMissingHint });
  }
  if (errorBanner.value) out.push({ kind: 'error', tone: 'error', text: errorBanner.value });
  if (noticeBanner.value) out.push({ kind: 'notice', tone: 'notice', text: noticeBanner.value });
  if (hostStatus.value?.tray === false && !trayNoticeDismissed.value) {
    out.push({ kind: 'tray-missing', tone: 'notice', text: texts.host.trayMissing });
  }
  return out;
});

/** How many banners stand over the page at once: a standing state and a message fit, a third
 *  waits until one of them is closed. */
export const MAX_BANNERS = 2;

/** The banners shown, most pressing first. */
export const shownBanners: ReadonlySignal<readonly Banner[]> = computed(() => pendingBanners.value.slice(0, MAX_BANNERS));

/** The user closed a banner of this kind. */
export function closeBanner(kind: BannerKind): void {
  switch (kind) {
    case 'service-missing': serviceMissingClosed.value = missingServiceAddress(); break;
    case 'error': errorBanner.value = null; break;
    case 'notice': noticeBanner.value = null; break;
    case 'tray-missing': dismissTrayNotice(); break;
  }
}
