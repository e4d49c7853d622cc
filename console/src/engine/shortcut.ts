// The push-to-talk chord: the one in use (as the host reports it) and the
// Settings row's change of it. The row listens for the next chord the user
// presses, checks it can be a chord at all, and hands it to the host, which
// registers it and answers with the chord in use afterwards (and the reason
// when that is not the new one).
import { computed, signal } from '@preact/signals';
import { shortcutTexts } from '../texts/settings';

export const DEFAULT_SHORTCUT = 'Ctrl+Shift+Space';

/** The chord in use, spelled as the host spells it ("Ctrl+Alt+D"). */
export const shortcut = signal(DEFAULT_SHORTCUT);

/** Where the desktop owns the key (its global shortcuts, which the user changes in the desktop's
 *  own settings): the key as the desktop names it ("Ctrl+Alt+K", several joined by ", "), or ""
 *  when it does not say which. Null where the chord in use is the key. */
export const desktopShortcut = signal<string | null>(null);

/** True while another program holds the chord the host wanted and no chord works: dictation
 *  waits until the user picks one in Settings. */
export const shortcutTaken = signal(false);

// Modifiers first, in the host's order, then one key by the host's name for it.
const CHORD_PATTERN = /^(?:(?:Ctrl|Alt|Shift|Super)\+)+(?:[A-Z0-9]|F(?:[1-9]|1\d|2[0-4])|Space|Enter|Tab|Backspace|Insert|Delete|Home|End|PageUp|PageDown|Up|Down|Left|Right)$/;

/** The chord's key caps in order: "Ctrl+Alt+D" → Ctrl, Alt, D; a "+" right after a separator is the
 *  plus key itself ("Ctrl++" → Ctrl, +). */
export function shortcutKeys(chord: string): string[] {
  return chord.match(/(?:^|(?<=\+))(?:\+|[^+]+)/g) ?? [];
}

/** The keys to show for the chord, one list of key caps for each key that starts a round (the
 *  desktop may give the shortcut more than one); null when the desktop owns the key and does not
 *  say which it is. */
export const shownChords = computed<string[][] | null>(() => {
  const desktop = desktopShortcut.value;
  if (desktop === null) return [shortcutKeys(shortcut.value)];
  const chords = desktop.split(', ').map((text) => text.trim()).filter((text) => text !== '');
  return chords.length > 0 ? chords.map(shortcutKeys) : null;
});

/** Takes the chord from a host report; anything that is not a chord changes nothing. */
export function applyShortcut(chord: unknown, taken?: unknown): void {
  if (typeof chord === 'string' && CHORD_PATTERN.test(chord)) shortcut.value = chord;
  if (typeof taken === 'boolean') shortcutTaken.value = taken;
}

/** The parts of a keydown the capture reads. */
export interface ChordKey {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type Refusal = 'bare' | 'shiftOnly' | 'key';

/** What one keydown means while the row listens: a chord, a refusal, Escape's
 *  cancel, or nothing yet (a modifier on its own, the user is still pressing). */
export type Capture = { chord: string } | { refused: Refusal } | { cancel: true } | null;

const MODIFIER_CODES = /^(?:Control|Shift|Alt|Meta|OS|Super|Hyper)(?:Left|Right)?$|^AltGraph$|^CapsLock$|^NumLock$/;

const NAMED_CODES: Record<string, string> = {
  Space: 'Space', Enter: 'Enter', NumpadEnter: 'Enter', Tab: 'Tab', Backspace: 'Backspace',
  Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
};

/** The host's name for the key at `code` (the physical key, whatever the
 *  layout, as the host grabs it), or null for a key a chord cannot use. */
function keyName(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit(\d)$/.exec(code);
  if (digit) return digit[1];
  if (/^F(?:[1-9]|1\d|2[0-4])$/.test(code)) return code;
  return NAMED_CODES[code] ?? null;
}

export function captureChord(key: ChordKey): Capture {
  if (key.code === 'Escape') return { cancel: true };
  if (MODIFIER_CODES.test(key.code)) return null;
  const name = keyName(key.code);
  if (!key.ctrlKey && !key.altKey && !key.metaKey) return { refused: key.shiftKey ? 'shiftOnly' : 'bare' };
  if (!name) return { refused: 'key' };
  const modifiers = [key.ctrlKey && 'Ctrl', key.altKey && 'Alt', key.shiftKey && 'Shift', key.metaKey && 'Super'];
  return { chord: [...modifiers.filter(Boolean), name].join('+') };
}

export type ShortcutState = 'idle' | 'listening' | 'saving';

export interface ShortcutDeps {
  /** Asks the host for the new chord; the answer comes back through answer(). */
  send(chord: string): void;
  /** Tells the host the row listens (true) or stopped (false), so a press of
   *  the current chord meanwhile answers the row instead of starting a round. */
  capture(active: boolean): void;
}

export class ShortcutChange {
  readonly state = signal<ShortcutState>('idle');
  /** The line under the row: a refusal or the host's answer. */
  readonly message = signal<{ text: string; error: boolean } | null>(null);

  constructor(private readonly deps: ShortcutDeps) {}

  start(): void {
    if (this.state.peek() !== 'idle') return;
    this.state.value = 'listening';
    this.message.value = null;
    this.deps.capture(true);
  }

  /** Listens with a question instead of the usual prompt (the chord the host wanted is taken). */
  ask(question: string): void {
    this.start();
    if (this.state.peek() === 'listening') this.message.value = { text: question, error: true };
  }

  cancel(): void {
    if (this.state.peek() !== 'listening') return;
    this.state.value = 'idle';
    this.deps.capture(false);
  }

  /** A keydown anywhere on the page; true when the row took it (the page
   *  then keeps it from everything else). */
  key(key: ChordKey): boolean {
    if (this.state.peek() !== 'listening') return false;
    const capture = captureChord(key);
    if (!capture) return true;
    if ('cancel' in capture) this.cancel();
    else if ('refused' in capture) this.message.value = { text: shortcutTexts.refused[capture.refused], error: true };
    else {
      this.state.value = 'saving';
      this.message.value = null;
      this.deps.send(capture.chord);
    }
    return true;
  }

  /** The host's `shortcut` event: the chord in use, and why it is not the
   *  asked one when it is not. */
  answer(payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const { chord, error } = payload as Record<string, unknown>;
    applyShortcut(chord);
    const asked = this.state.peek() === 'saving';
    if (this.state.peek() !== 'idle') this.state.value = 'idle';
    if (typeof error === 'string' && error !== '') this.message.value = { text: error, error: true };
    else if (asked) this.message.value = { text: shortcutTexts.changed, error: false };
  }
}
