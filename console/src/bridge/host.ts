// The console's only door to the desktop host. The host injects its page-side
// object (`window.__voxlet`) at document start; a plain browser has none, and
// there every command and emit quietly does nothing so the console keeps
// working as an account console.
import { devLog } from '../log';

import messages from '../../../host/core/messages.json';
import windowOps from '../../../host/core/window_ops.json';

/** Host commands, their named arguments and their results. */
export interface HostCommands {
  /** `keep_case`: My Words, whose capitals stay where the text goes on with a sentence;
   *  `keep_clipboard`: leave the text on the clipboard instead of giving back the user's own. */
  insert_text: { args: { text: string; keep_case?: string[]; keep_clipboard?: boolean }; result: null };
  /** A spoken edit's result: pasted over `old` where the last insertion left it before the
   *  caret, else put on the clipboard (`edit-applied` or `paste-copied` follows). */
  replace_text: { args: { old: string; text: string; name: string }; result: null };
  open_url: { args: { url: string }; result: null };
  set_watch: { args: { enabled: boolean }; result: null };
  save_audio: { args: { b64: string; filename: string }; result: string };
  /** Whether the desktop has a volume control the host can open (PulseAudio's, PipeWire's or the desktop's own). */
  volume_control: { args: Record<string, never>; result: { available: boolean; name: string } };
  /** Starts that volume control at its input devices. */
  open_volume_control: { args: Record<string, never>; result: null };
  save_history: { args: { text: string; filename: string; format: 'markdown' | 'json' }; result: string };
}

/** Events and their payloads, in both directions. */
export interface HostEvents {
  'ptt-press': string;
  'ptt-release': null;
  'box-text': string;
  /** The host pasted this text but the focused field never showed it; it is still on the clipboard. */
  'paste-copied': string;
  /** The host pasted a spoken edit's result over the text it reworked; the command's name. */
  'edit-applied': string;
  /** To the pill: a message for the user, said for about 2 s (the host keeps the overlay up). */
  'pill-message': PillMessage;
  /** From the pill: the words it shows now ("" for none: its meter or its working dots), for a
   *  desktop where the shell draws the pill in its place. */
  'pill-says': PillText;
  'deep-link://new-url': string[];
  'overlay-show': null;
  'overlay-listening': null;
  'overlay-processing': null;
  'flow-idle': null | { ms: number } | { saved: string };
  'mic-spectrum': number[];
  /** To the pill: the last words heard so far of the take being recorded. */
  'mic-words': string;
  /** The host's own state: tray, local service and chord (see engine/host-status). */
  'host-status': unknown;
  /** To the host: register this chord ("Ctrl+Alt+D") in place of the current one. */
  'shortcut-set': { chord: string };
  /** To the host: the Settings row listens for a new chord (or stopped). */
  'shortcut-capture': { active: boolean };
  /** From the host: the chord in use after a shortcut-set, with the reason when it is not the asked one. */
  shortcut: unknown;
  /** To the host: handsfree went on or off (the tray's check item follows it). */
  handsfree: { on: boolean };
  /** From the host: the tray's "Handsfree" item asks for handsfree on or off. */
  'handsfree-set': unknown;
  /** From the host: show this tab (the tray's "Settings…"). */
  'open-tab': unknown;
}

/** The kinds of message the pill tells the user, from the host's one list. */
export type PillMessageKind = 'copied' | 'edited' | 'service-down' | 'nothing-heard' | 'recognition-failed'
  | 'cleanup-failed' | 'microphone';
export interface PillMessage { kind: PillMessageKind; detail?: string }
/** What the pill shows in words: a message that confirms (ok) or warns, or the words heard so far
 *  over the meter (words); "" with no tone when it shows none. */
export interface PillText { text: string; tone: 'ok' | 'warn' | 'words' | '' }

/** The bridge names of the commands and events, checked against the host's one list
 *  (host/core/messages.json): a name missing on either side fails the type check or the test. */
export const commandNames: { [K in keyof typeof messages.commands]: keyof HostCommands } = {
  insert_text: 'insert_text', replace_text: 'replace_text', set_watch: 'set_watch', save_audio: 'save_audio',
  save_history: 'save_history', open_url: 'open_url', volume_control: 'volume_control', open_volume_control: 'open_volume_control',
};
export const eventNames: { [K in keyof typeof messages.events]: keyof HostEvents } = {
  ptt_press: 'ptt-press', ptt_release: 'ptt-release', box_text: 'box-text', paste_copied: 'paste-copied',
  edit_applied: 'edit-applied', host_status: 'host-status', deep_link: 'deep-link://new-url', shortcut: 'shortcut',
  shortcut_set: 'shortcut-set', shortcut_capture: 'shortcut-capture', overlay_show: 'overlay-show',
  overlay_listening: 'overlay-listening', overlay_processing: 'overlay-processing', flow_idle: 'flow-idle',
  mic_spectrum: 'mic-spectrum', pill_message: 'pill-message', pill_says: 'pill-says', handsfree: 'handsfree', handsfree_set: 'handsfree-set',
  open_tab: 'open-tab',
};
export const pillMessageKinds: readonly PillMessageKind[] = messages.pillMessages as PillMessageKind[];

/** The window actions the host offers, from the host's one list of window operations. */
export type WindowOperation = string;

/** What the host injects. Kept loose on purpose: `listen` may hand back its
 *  unsubscribe directly or through a promise, and window operations may be
 *  grouped under `window` or sit on the object itself. */
export interface InjectedBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void> | void;
  emit(event: string, payload: unknown): unknown;
  window?: Partial<Record<WindowOperation, () => unknown>>;
  [op: string]: unknown;
}

declare global {
  interface Window { __voxlet?: InjectedBridge }
}

function bridge(): InjectedBridge | undefined {
  const candidate = typeof window === 'undefined' ? undefined : window.__voxlet;
  return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

/** True when the page runs inside the desktop host (its bridge is present). */
export function isHost(): boolean {
  return bridge() !== undefined;
}

/** Calls a host command. Outside the host nothing is called and the answer is null.
 *  Inside, a rejection carries the host's error text as an Error message. */
export async function invoke<K extends keyof HostCommands>(
  command: K, args: HostCommands[K]['args'],
): Promise<HostCommands[K]['result'] | null> {
  const host = bridge();
  if (!host) return null;
  try {
    return (await host.invoke(command, args)) as HostCommands[K]['result'];
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}

/** Subscribes to an event; the returned function unsubscribes. One handler's
 *  exception goes to the developer log (quiet unless verbose) and never reaches the bridge or the
 *  other handlers. Outside the host nothing ever arrives. */
export function listen<E extends keyof HostEvents>(event: E, handler: (payload: HostEvents[E]) => void): () => void {
  const host = bridge();
  if (!host) return () => {};
  const guarded = (payload: unknown) => {
    try { handler(payload as HostEvents[E]); } catch (error) { devLog.detail(`${event} handler`, error); }
  };
  let stopped = false;
  let unlisten: (() => void) | undefined;
  try {
    const answer = host.listen(event, guarded);
    if (typeof answer === 'function') unlisten = answer;
    else if (answer && typeof (answer as Promise<() => void>).then === 'function') {
      (answer as Promise<() => void>).then((fn) => { if (stopped) fn?.(); else unlisten = fn; }, () => {});
    }
  } catch { /* a refused subscription simply never delivers */ }
  return () => {
    if (stopped) return;
    stopped = true;
    try { unlisten?.(); } catch { /* already gone */ }
  };
}

/** Broadcasts an event. Does nothing outside the host; failures are swallowed
 *  because no caller can do anything useful about a lost event. */
export function emit<E extends keyof HostEvents>(event: E, payload: HostEvents[E]): void {
  const host = bridge();
  if (!host) return;
  try {
    const answer = host.emit(event, payload ?? null);
    if (answer && typeof (answer as Promise<unknown>).catch === 'function') (answer as Promise<unknown>).catch(() => {});
  } catch { /* ignored on purpose */ }
}

function windowOperation(op: WindowOperation): void {
  const host = bridge();
  if (!host) return;
  const fn = (host.window?.[op] ?? host[op]) as (() => unknown) | undefined;
  if (typeof fn !== 'function') return;
  try {
    const answer = fn.call(host.window ?? host);
    if (answer && typeof (answer as Promise<unknown>).catch === 'function') (answer as Promise<unknown>).catch(() => {});
  } catch { /* the window is the host's; a failed operation changes nothing here */ }
}

/** Operations on the console's own window (show, hide, setFocus, minimize,
 *  toggleMaximize, close, startDragging); all do nothing outside the host. */
export const hostWindow: Readonly<Record<WindowOperation, () => void>> = Object.freeze(
  Object.fromEntries(windowOps.actions.map((op) => [op, () => windowOperation(op)])),
);

/** Brings the console's window up and gives it the keyboard; nothing outside the host. */
export function showAndFocusWindow(): void {
  hostWindow.show();
  hostWindow.setFocus();
}
