// What the desktop host reports about itself: whether a tray icon can be shown, and whether the
// local service answers at its address. The host serves it with /config.js
// (window.__VOXLET_HOST__) for a page that loads later and sends `host-status` at each change.
import { signal } from '@preact/signals';
import { applyShortcut, desktopShortcut } from './shortcut';

export type ServiceState = 'checking' | 'running' | 'missing' | 'remote';

export interface HostStatus {
  /** False when no status-notifier host shows tray icons on this desktop. */
  tray: boolean;
  service: ServiceState;
  /** The service address the host checked, as the pages use it. */
  serviceAddress: string;
  /** How each part of a dictation goes on this desktop ("Shortcut: sway bindings · Paste: …"),
   *  or "" where the host has only one way (X11). */
  desktop: string;
  /** True when the chord is a desktop shortcut the user bound to `voxlet --toggle`. */
  toggle: boolean;
}

declare global {
  interface Window { __VOXLET_HOST__?: unknown }
}

const STATES: readonly ServiceState[] = ['checking', 'running', 'missing', 'remote'];

/** Null outside the host, or until the host has said anything. */
export const hostStatus = signal<HostStatus | null>(null);

/** Takes a report from the host; a malformed one changes nothing. */
export function applyHostStatus(report: unknown): void {
  if (!report || typeof report !== 'object') return;
  const { tray, service, serviceAddress, shortcut, shortcutTaken, desktop, toggle, desktopShortcut: desktopKeys } = report as Record<string, unknown>;
  // The chord in use comes with every report; a host that does not send one keeps the default.
  applyShortcut(shortcut, shortcutTaken);
  // So does the desktop's own key, where the desktop owns it.
  desktopShortcut.value = typeof desktopKeys === 'string' ? desktopKeys : null;
  if (typeof tray !== 'boolean' || typeof serviceAddress !== 'string') return;
  if (!STATES.includes(service as ServiceState)) return;
  hostStatus.value = {
    tray, service: service as ServiceState, serviceAddress,
    desktop: typeof desktop === 'string' ? desktop : '', toggle: toggle === true,
  };
}

/** The address at which the service does not answer, or null while it does (or is starting). */
export function missingServiceAddress(): string | null {
  const status = hostStatus.value;
  return status?.service === 'missing' ? status.serviceAddress : null;
}
