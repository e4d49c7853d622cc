// The page's dictation engine as the views see it: signals to render and
// actions to call. The page setup provides it; views never build it.
import { signal, type ReadonlySignal } from '@preact/signals';
import type { History } from '../../engine/history';
import type { RoundController } from '../../engine/round';

export interface DictationEngine {
  controller: RoundController;
  history: History;
  /** Voice level 0..1 for the record button's glyph. */
  level: ReadonlySignal<number>;
  /** The microphone cannot be opened. */
  micBlocked: ReadonlySignal<boolean>;
  /** The timing switch ("Latency details"). */
  timingShown: ReadonlySignal<boolean>;
  /** Inside the desktop host; the record button works only there. */
  inHost: boolean;
}

const current = signal<DictationEngine | null>(null);

/** Called by the page setup once the engine exists, and with null when it goes away. */
export function provideDictation(engine: DictationEngine | null): void {
  current.value = engine;
}

export function dictationEngine(): DictationEngine | null {
  return current.value;
}
