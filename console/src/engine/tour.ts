// The onboarding tour's state: whether it shows, which of its eight steps, and
// the flags its steps collect. The page's composition root hands in what the
// tour touches outside itself (the console window, the round's texts, the
// microphones, the local preference and the profile); the views only read the
// signals and call the actions. No step holds the user: each can be skipped,
// and every step after the first can go back.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { devLog } from '../log';
import { realTimers, type Timers } from './timers';

export const TOUR_STEPS = ['welcome', 'mic', 'shortcut', 'language', 'practice', 'list', 'consent', 'done'] as const;
export type TourStep = (typeof TOUR_STEPS)[number];

/** Voiced frames (about 96 ms each) the microphone step waits for: about half
 *  a second of speech, more than a cough or a door. */
export const MIC_SPEECH_FRAMES = 5;
/** How long "Heard you" shows before the tour goes on by itself. */
export const MIC_HEARD_PAUSE_MS = 900;

export interface MicrophoneChoice { id: string; label: string }

export interface TourDeps {
  /** Shows and focuses the console window; called every time the tour opens. */
  showWindow(): void;
  /** Clears the round's written and heard texts (entering "practice" or "list"). */
  clearRoundTexts(): void;
  /** Stores "voxlet.onboarded" = "1". */
  markOnboarded(): void;
  /** Records the finish in the user's profile, when there is one to write. */
  recordFinish(): void;
  /** The audio inputs the page can list; none where it cannot. */
  listMicrophones?(): Promise<MicrophoneChoice[]>;
  /** Stores the chosen input ("" for the system default) and opens it. */
  chooseMicrophone?(id: string): void;
  timers?: Timers;
}

/** Lines that start like list items: "- milk", "• milk", "1. milk", "2) eggs". */
const ITEM = /^\s*(?:[-*•]|\d{1,3}[.)])\s+\S/;

/** Whether a written text is a list: two items or more, each on its own line. */
export function isList(text: string): boolean {
  return text.split('\n').filter((line) => ITEM.test(line)).length >= 2;
}

export class Tour {
  readonly open = signal(false);
  readonly index = signal(0);
  /** "No" on the microphone step: the help and the choice of input show. */
  readonly micTip = signal(false);
  readonly micHeard = signal(false);
  readonly microphones = signal<readonly MicrophoneChoice[]>([]);
  readonly keysSeen = signal(false);
  readonly practiceDone = signal(false);
  readonly listDone = signal(false);
  /** The text of a round on the list step that did not come out as a list. */
  readonly listHeard = signal<string | null>(null);
  readonly step: ReadonlySignal<TourStep> = computed(() => TOUR_STEPS[this.index.value]);

  private m_voicedFrames = 0;
  private m_advance: unknown = null;
  private readonly m_timers: Timers;

  constructor(private readonly deps: TourDeps) {
    this.m_timers = deps.timers ?? realTimers;
  }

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
    this.cancelAdvance();
    this.index.value = 0;
    this.micTip.value = false;
    this.micHeard.value = false;
    this.m_voicedFrames = 0;
    this.keysSeen.value = false;
    this.practiceDone.value = false;
    this.listDone.value = false;
    this.listHeard.value = null;
    this.open.value = true;
    this.safely(() => this.deps.showWindow());
  }

  /** On to the next step; also what every step's Skip does. */
  next(): void {
    if (this.index.value < TOUR_STEPS.length - 1) this.goTo(this.index.value + 1);
  }

  /** One step back; none of the flags change. */
  back(): void {
    if (this.index.value > 0) this.goTo(this.index.value - 1);
  }

  /** "No": the help, and the inputs to choose from. The user is reading it
   *  now, so the step no longer goes on by itself. */
  showMicTip(): void {
    this.cancelAdvance();
    this.micTip.value = true;
    const list = this.deps.listMicrophones;
    if (!list) return;
    list().then((found) => { this.microphones.value = found; }, (error: unknown) => devLog.detail('tour microphones', error));
  }

  chooseMicrophone(id: string): void {
    this.safely(() => this.deps.chooseMicrophone?.(id));
  }

  /** One voiced frame from the speech monitor. Enough of them on the
   *  microphone step mean it works: the tour says so and goes on by itself,
   *  once, unless the help is open; coming back to the step later leaves it there. */
  heardVoice(): void {
    if (!this.open.peek() || this.step.peek() !== 'mic' || this.micHeard.peek()) return;
    if (++this.m_voicedFrames < MIC_SPEECH_FRAMES) return;
    this.micHeard.value = true;
    if (this.micTip.peek()) return;
    this.m_advance = this.m_timers.set(() => {
      this.m_advance = null;
      if (this.open.peek() && this.step.peek() === 'mic') this.next();
    }, MIC_HEARD_PAUSE_MS);
  }

  /** Asked by the round controller at every press. */
  shortcutStepActive(): boolean {
    return this.open.peek() && this.step.peek() === 'shortcut';
  }

  /** A press while the shortcut step shows. */
  seeKeys(): void {
    this.keysSeen.value = true;
  }

  /** A round that ended with written text; counts only on its own step, and on
   *  "list" only when the text is a list. */
  roundFinished(written: string): void {
    if (!this.open.peek()) return;
    const step = this.step.peek();
    if (step === 'practice') this.practiceDone.value = true;
    else if (step === 'list') {
      const list = isList(written);
      this.listDone.value = this.listDone.peek() || list;
      this.listHeard.value = list ? null : written;
    }
  }

  /** "Try again" after a round that was not a list. */
  tryListAgain(): void {
    this.listHeard.value = null;
    this.safely(() => this.deps.clearRoundTexts());
  }

  /** "Start dictating": close, and remember here and in the profile that the tour was finished. */
  finish(): void {
    this.cancelAdvance();
    this.open.value = false;
    this.safely(() => this.deps.markOnboarded());
    this.safely(() => this.deps.recordFinish());
  }

  private goTo(index: number): void {
    this.cancelAdvance();
    this.index.value = index;
    const step = TOUR_STEPS[index];
    if (step === 'mic') this.m_voicedFrames = 0;
    if (step === 'list') this.listHeard.value = null;
    if (step === 'practice' || step === 'list') this.safely(() => this.deps.clearRoundTexts());
  }

  private cancelAdvance(): void {
    if (this.m_advance !== null) this.m_timers.clear(this.m_advance);
    this.m_advance = null;
  }

  // The tour's own state must move even when the window or a write refuses.
  private safely(run: () => void): void {
    try { run(); } catch (error) { devLog.detail('tour', error); }
  }
}
