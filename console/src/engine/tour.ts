// The onboarding tour's state: whether it shows, which of its eight steps, and
// the flags its steps collect. The page's composition root hands in what the
// tour touches outside itself (the console window, the round's texts, the
// local preference and the profile); the views only read the signals and call
// the actions.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { devLog } from '../log';

export const TOUR_STEPS = ['welcome', 'mic', 'shortcut', 'language', 'practice', 'list', 'consent', 'done'] as const;
export type TourStep = (typeof TOUR_STEPS)[number];

export interface TourDeps {
  /** Shows and focuses the console window; called every time the tour opens. */
  showWindow(): void;
  /** Clears the round's written and heard texts (entering "practice" or "list"). */
  clearRoundTexts(): void;
  /** Stores "voxlet.onboarded" = "1". */
  markOnboarded(): void;
  /** Records the finish in the user's profile, when there is one to write. */
  recordFinish(): void;
}

export class Tour {
  readonly open = signal(false);
  readonly index = signal(0);
  readonly micTip = signal(false);
  readonly keysSeen = signal(false);
  readonly practiceDone = signal(false);
  readonly listDone = signal(false);
  readonly step: ReadonlySignal<TourStep> = computed(() => TOUR_STEPS[this.index.value]);

  constructor(private readonly deps: TourDeps) {}

  /** Opens the tour where it stands; an open tour stays on its step. Only an
   *  opening brings the window forward: the profile refresh asks again at every
   *  focus and visibility change, and the user must still be able to hide it. */
  show(): void {
    if (this.open.peek()) return;
    this.open.value = true;
    this.safely(() => this.deps.showWindow());
  }

  /** Replay: back to "welcome" with every flag cleared, then open. */
  replay(): void {
    this.index.value = 0;
    this.micTip.value = false;
    this.keysSeen.value = false;
    this.practiceDone.value = false;
    this.listDone.value = false;
    this.open.value = true;
    this.safely(() => this.deps.showWindow());
  }

  next(): void {
    if (this.index.value < TOUR_STEPS.length - 1) this.goTo(this.index.value + 1);
  }

  /** One step back; none of the flags change. */
  back(): void {
    if (this.index.value > 0) this.goTo(this.index.value - 1);
  }

  showMicTip(): void {
    this.micTip.value = true;
  }

  /** Asked by the round controller at every press. */
  shortcutStepActive(): boolean {
    return this.open.peek() && this.step.peek() === 'shortcut';
  }

  /** A press while the shortcut step shows. */
  seeKeys(): void {
    this.keysSeen.value = true;
  }

  /** A round that ended with written text; counts only on its own step. */
  roundFinished(): void {
    if (!this.open.peek()) return;
    const step = this.step.peek();
    if (step === 'practice') this.practiceDone.value = true;
    else if (step === 'list') this.listDone.value = true;
  }

  /** "Start dictating": close, and remember here and in the profile that the tour was finished. */
  finish(): void {
    this.open.value = false;
    this.safely(() => this.deps.markOnboarded());
    this.safely(() => this.deps.recordFinish());
  }

  private goTo(index: number): void {
    this.index.value = index;
    const step = TOUR_STEPS[index];
    if (step === 'practice' || step === 'list') this.safely(() => this.deps.clearRoundTexts());
  }

  // The tour's own state must move even when the window or a write refuses.
  private safely(run: () => void): void {
    try { run(); } catch (error) { devLog.detail('tour', error); }
  }
}
