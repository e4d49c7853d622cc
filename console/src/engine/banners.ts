// The console page's banners. Failures show a fixed text in the error slot;
// confirmations go to the notice slot; the host adds two standing states (the
// service does not answer, there is no tray). Setting a new text replaces the
// old one; null clears the slot.
//
// At most two banners show at a time, the most pressing first, so a burst of
// messages never pushes the page down; closing one shows the next. Every
// banner can be closed: a standing state stays closed until it changes (the
// no-tray notice for good on this machine).
//
// The page's composition root builds one Banners and hands it to every part
// that shows a message and to the views that show them.
import { computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { texts } from '../texts/console';
import type { HostStatus } from './host-status';

export type BannerKind = 'service-missing' | 'error' | 'notice' | 'tray-missing';

export interface Banner {
  kind: BannerKind;
  /** Errors are announced at once (an alert); the others politely. */
  tone: 'error' | 'notice';
  text: string;
}

/** How many banners stand over the page at once: a standing state and a message fit, a third
 *  waits until one of them is closed. */
export const MAX_BANNERS = 2;

export interface BannerDeps {
  /** What the host reports about itself; null outside the host. */
  hostStatus: ReadonlySignal<HostStatus | null>;
  /** The no-tray notice was closed on this machine. */
  trayNoticeDismissed: ReadonlySignal<boolean>;
  /** Remembers, for good, that the no-tray notice was closed. */
  dismissTrayNotice(): void;
}

export class Banners {
  /** The error slot's text. */
  readonly error: Signal<string | null> = signal(null);
  /** The notice slot's text. */
  readonly notice: Signal<string | null> = signal(null);
  /** Every banner that wants to show, most pressing first. */
  readonly pending: ReadonlySignal<readonly Banner[]>;
  /** The banners shown, most pressing first. */
  readonly shown: ReadonlySignal<readonly Banner[]>;
  /** The service address whose "not running" banner the user closed; forgotten once the service
   *  answers, so its going missing again is news. */
  private readonly serviceMissingClosed = signal<string | null>(null);
  private readonly stopWatch: () => void;

  constructor(private readonly d: BannerDeps) {
    this.stopWatch = d.hostStatus.subscribe((status) => {
      if (status?.service !== 'missing') this.serviceMissingClosed.value = null;
    });
    this.pending = computed(() => {
      const out: Banner[] = [];
      const missing = this.missingServiceAddress();
      if (missing !== null && this.serviceMissingClosed.value !== missing) {
        out.push({ kind: 'service-missing', tone: 'error', text: texts.host.serviceMissing(missing) + texts.host.serviceMissingHint });
      }
      if (this.error.value) out.push({ kind: 'error', tone: 'error', text: this.error.value });
      if (this.notice.value) out.push({ kind: 'notice', tone: 'notice', text: this.notice.value });
      if (d.hostStatus.value?.tray === false && !d.trayNoticeDismissed.value) {
        out.push({ kind: 'tray-missing', tone: 'notice', text: texts.host.trayMissing });
      }
      return out;
    });
    this.shown = computed(() => this.pending.value.slice(0, MAX_BANNERS));
  }

  /** The address at which the service does not answer, or null while it does. */
  private missingServiceAddress(): string | null {
    const status = this.d.hostStatus.value;
    return status?.service === 'missing' ? status.serviceAddress : null;
  }

  showError = (text: string | null): void => {
    this.error.value = text || null;
  };

  showNotice = (text: string | null): void => {
    this.notice.value = text || null;
  };

  dismissNotice = (): void => {
    this.notice.value = null;
  };

  /** The user closed a banner of this kind. */
  close = (kind: BannerKind): void => {
    switch (kind) {
      case 'service-missing': this.serviceMissingClosed.value = this.missingServiceAddress(); break;
      case 'error': this.error.value = null; break;
      case 'notice': this.notice.value = null; break;
      case 'tray-missing': this.d.dismissTrayNotice(); break;
    }
  };

  dispose(): void {
    this.stopWatch();
  }
}
