// The page's dictation as the views see it: signals to render and actions to
// call. The page's composition root builds it and passes it down; views never
// build it.
import type { ReadonlySignal } from '@preact/signals';
import type { History } from '../../engine/history';
import type { HistoryTools } from '../../engine/history-tools';
import type { Learning } from '../../engine/learning';
import type { RoundController } from '../../engine/round';

export interface DictationView {
  controller: RoundController;
  history: History;
  /** The history rows' tools. */
  tools: HistoryTools;
  /** Correction suggestions and their chips. */
  learning: Learning;
  /** Voice level 0..1 for the record button's glyph. */
  level: ReadonlySignal<number>;
  /** The microphone cannot be opened. */
  micBlocked: ReadonlySignal<boolean>;
  /** The timing switch ("Latency details"). */
  timingShown: ReadonlySignal<boolean>;
  /** Inside the desktop host; the record button works only there. */
  inHost: boolean;
}
