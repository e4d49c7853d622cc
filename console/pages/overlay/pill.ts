// The overlay pill's state machine and bar smoothing, free of the DOM so both
// the page and the unit tests drive the same code.
import { signal } from '@preact/signals';

import type { PillMessage, PillText } from '../../src/bridge/host';

export type PillState = 'listening' | 'processing' | 'done' | 'copied' | 'message';

/** What the pill says in the "message" state: the words, and whether they confirm or warn. */
export interface PillSays { text: string; tone: 'ok' | 'warn' }

/** The words for a message; the page passes the console's texts in. */
export type PillWords = (message: PillMessage) => string;

export const BAR_COUNT = 12;
const RISE = 0.5;
const FALL = 0.25;

export class PillModel {
  readonly state = signal<PillState>('listening');
  readonly saved = signal<string | null>(null);
  readonly says = signal<PillSays | null>(null);
  /** The last words heard of the take being recorded; "" when there are none to show. */
  readonly words = signal('');
  /** Bumped every time "listening" is entered, so the animation restarts from 0. */
  readonly listeningSince = signal(0);
  constructor(private readonly wording: PillWords = (message) => message.kind) {}
  targets: number[] = new Array(BAR_COUNT).fill(0);
  values: number[] = new Array(BAR_COUNT).fill(0);

  /** Applies one host or console event; unknown events change nothing. */
  handle(event: string, payload: unknown): void {
    switch (event) {
      case 'ptt-press':
        this.targets = new Array(BAR_COUNT).fill(0);
        this.words.value = '';
        this.listen();
        break;
      case 'overlay-listening':
        this.listen();
        break;
      case 'ptt-release':
      case 'overlay-processing':
        this.state.value = 'processing';
        break;
      case 'flow-idle': {
        this.words.value = '';
        const saved = payload && typeof payload === 'object' ? (payload as { saved?: unknown }).saved : undefined;
        if (typeof saved === 'string' && saved !== '') {
          this.saved.value = saved;
          this.state.value = 'done';
        } else {
          this.enterListening();
        }
        break;
      }
      case 'paste-copied':
        // The host keeps the window up for the message and hides it; the next press or
        // round state replaces it.
        this.state.value = 'copied';
        break;
      case 'edit-applied':
        // The host applied a spoken edit in the field: the pill confirms it by its name.
        this.say({ kind: 'edited', detail: typeof payload === 'string' ? payload : '' }, 'ok');
        break;
      case 'pill-message': {
        const message = payload && typeof payload === 'object' ? (payload as PillMessage) : null;
        if (message && typeof message.kind === 'string') this.say(message, 'warn');
        break;
      }
      case 'mic-words':
        // Only while listening: a late piece must not bring the words back over the dots.
        if (typeof payload === 'string' && this.state.value === 'listening') this.words.value = payload.trim();
        break;
      case 'mic-spectrum':
        // Anything but an array is a stray payload; the bars keep their targets.
        if (Array.isArray(payload)) this.targets = payload.map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0));
        break;
    }
  }

  /** One animation frame: moves each bar toward its target and returns the heights in px. */
  step(): number[] {
    const heights: number[] = [];
    for (let i = 0; i < BAR_COUNT; i++) {
      const t = this.targets[i] ?? 0;
      const v = this.values[i];
      this.values[i] = v + (t - v) * (t > v ? RISE : FALL);
      heights.push(4 + 30 * this.values[i]);
    }
    return heights;
  }

  private say(message: PillMessage, tone: PillSays['tone']): void {
    // Like "copied", the host keeps the window up for it and hides it; the next press or
    // round state replaces it.
    this.says.value = { text: this.wording(message), tone };
    this.state.value = 'message';
  }

  private listen(): void {
    this.saved.value = null;
    this.words.value = '';
    this.enterListening();
  }

  private enterListening(): void {
    this.values = new Array(BAR_COUNT).fill(0);
    this.state.value = 'listening';
    this.listeningSince.value++;
  }
}

/** A bar height as written to the page: pixels with one decimal. */
export const barHeight = (px: number): string => `${px.toFixed(1)}px`;

/** The "done" text: a tick and the saved word, or nothing without a word. */
export const doneText = (word: string | null): string => (word ? `✓ ${word}` : '');

/** What the pill shows in words, in the order the page lets them win: the missing service's
 *  note over everything, then a message, the copied notice, the saved word, and the words heard
 *  while listening. */
export function pillText(model: PillModel, note: string, copied: string): PillText {
  const state = model.state.value;
  const says = model.says.value;
  if (note !== '') return { text: note, tone: 'warn' };
  if (state === 'message' && says) return { text: says.text, tone: says.tone };
  if (state === 'copied') return { text: copied, tone: 'ok' };
  const done = state === 'done' ? doneText(model.saved.value) : '';
  if (done !== '') return { text: done, tone: 'ok' };
  if (state === 'listening' && model.words.value !== '') return { text: model.words.value, tone: 'words' };
  return { text: '', tone: '' };
}
