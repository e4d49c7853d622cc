// The speech monitor: a voice-activity detector on the push-to-talk stream, running between
// rounds. It gives the speech probability (for the spectrum's gate), the last voiced time (for
// the pre-roll) and the voiced frames of the take being recorded (for the release's checks).
import { signal } from '@preact/signals';
import type { VadDetector, VadFactory } from './vad';

const VOICED = 0.5;
export const PRE_ROLL_WINDOW_MS = 1200;

export interface SpeechMonitorDeps {
  vad: VadFactory;
  now: () => number;
  /** Whether a take records, so its voiced frames are counted. */
  recording: () => boolean;
}

/** What the monitor listens to: the open stream and the context of its graph. */
export interface MonitorInput { stream: MediaStream; context: AudioContext }

export class SpeechMonitor {
  readonly running = signal(false);
  readonly probability = signal(0);
  /** Monotonic milliseconds of the latest frame with probability ≥ 0.5 (−Infinity before any). */
  readonly lastVoicedAt = signal(-Infinity);
  /** Frames ≥ 0.5 since the current take started. */
  readonly voicedFrames = signal(0);

  private m_detector: VadDetector | null = null;
  private m_generation = 0;
  // Whether the monitor has been running since the latest take started: only then does the
  // voiced-frame count speak for the whole take. A monitor that becomes ready mid-take (its
  // model still loading at the press) has heard only the end of it.
  private m_takeMonitored = false;
  // Teardowns run one after another, and a new monitor waits for them: releasing one model
  // while the runtime creates the next is not something to rely on.
  private m_teardown: Promise<void> = Promise.resolve();
  private m_disposed = false;

  constructor(private readonly m_deps: SpeechMonitorDeps) {}

  /** Whether a detector is attached (started, or starting on a stream). */
  get attached(): boolean { return this.m_detector !== null; }

  destroy(): Promise<void> {
    this.m_generation++;
    this.running.value = false;
    this.m_takeMonitored = false;
    const old = this.m_detector;
    this.m_detector = null;
    if (old) this.m_teardown = this.m_teardown.then(() => old.destroy()).catch(() => {});
    return this.m_teardown;
  }

  /** Replaces the monitor by one listening to what `listen` opens (null: nothing to listen to). */
  async start(listen: () => Promise<MonitorInput | null>): Promise<void> {
    await this.destroy();
    const generation = this.m_generation;
    try {
      const input = await listen();
      if (!input) throw new Error('no microphone');
      const detector = await this.m_deps.vad({
        getStream: async () => input.stream,
        // The monitor shares the push-to-talk stream; it must never stop its tracks.
        releaseStream: async () => {},
        audioContext: input.context,
        onFrame: (probability) => {
          if (generation !== this.m_generation) return;
          this.probability.value = probability;
          if (probability >= VOICED) {
            this.lastVoicedAt.value = this.m_deps.now();
            if (this.m_deps.recording()) this.voicedFrames.value++;
          }
        },
      });
      if (generation !== this.m_generation || this.m_disposed) {
        await detector.destroy();
        return;
      }
      this.m_detector = detector;
      await detector.start();
      if (generation === this.m_generation) this.running.value = true;
    } catch {
      // Silent by design: without the monitor every take gets the pre-roll and the gate stays open.
      if (generation === this.m_generation) await this.destroy();
    }
  }

  /** A take starts: its voiced frames are counted from zero. */
  takeStarted(): void {
    this.voicedFrames.value = 0;
    this.m_takeMonitored = this.running.value;
  }

  monitoredWholeTake(): boolean { return this.m_takeMonitored; }

  /** Monitor not running, or speech heard in the last 1200 ms. */
  wantsPreRoll(): boolean {
    return !this.running.value || this.m_deps.now() - this.lastVoicedAt.value < PRE_ROLL_WINDOW_MS;
  }

  async dispose(): Promise<void> {
    this.m_disposed = true;
    await this.destroy();
  }
}
