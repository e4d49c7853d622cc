// The Scratchpad tab: a page of the user's own that a dictation is written into
// while it has the focus, kept as a preference across restarts. The page's
// text area tells the round whether it takes the text (engine code never
// looks at the document); the text goes in at the cursor like a paste would.
import type { Prefs } from './prefs';

/** The text area as the view hands it over while it is shown. */
export interface ScratchpadTarget {
  /** True while the text area has the keyboard focus in a focused window. */
  focused(): boolean;
  /** The selection, as offsets into the text. */
  selection(): { start: number; end: number };
  /** Shows the new text at once, with the cursor at `caret`. */
  show(text: string, caret: number): void;
}

/** The text with `piece` in place of the selection, set off from the words around it by a
 *  space (a new line or the start needs none), and where the cursor goes after it. */
export function insertAt(text: string, start: number, end: number, piece: string): { text: string; caret: number } {
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  const before = text.slice(0, a);
  const after = text.slice(b);
  const lead = before !== '' && !/\s$/.test(before) && !/^\s/.test(piece) ? ' ' : '';
  const trail = after !== '' && !/^\s/.test(after) && !/\s$/.test(piece) ? ' ' : '';
  const inserted = lead + piece + trail;
  return { text: before + inserted + after, caret: before.length + lead.length + piece.length };
}

export class Scratchpad {
  readonly text: Prefs['scratchpad'];

  /** `prefs`: where the text is kept across restarts. */
  constructor(private readonly prefs: Pick<Prefs, 'scratchpad' | 'setScratchpad'>) {
    this.text = prefs.scratchpad;
  }
  private target: ScratchpadTarget | null = null;

  /** The view's text area while it is shown; returns the detach. */
  attach(target: ScratchpadTarget): () => void {
    this.target = target;
    return () => { if (this.target === target) this.target = null; };
  }

  /** Whether a dictation's text goes here instead of to the focused application. */
  takes(): boolean {
    try { return this.target?.focused() === true; } catch { return false; }
  }

  /** Writes the dictated text at the cursor. */
  insert(piece: string): void {
    const target = this.target;
    const { start, end } = target?.selection() ?? { start: this.text.peek().length, end: this.text.peek().length };
    const next = insertAt(this.text.peek(), start, end, piece);
    this.prefs.setScratchpad(next.text);
    target?.show(next.text, next.caret);
  }

  set(text: string): void { this.prefs.setScratchpad(text); }
  clear(): void { this.prefs.setScratchpad(''); }
}
