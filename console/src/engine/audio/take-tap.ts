// The take with its pre-roll: every chunk of the microphone goes into the pre-roll (about the
// last second), and into the take while one records. A take may begin with a copy of the pre-roll.
import { PreRoll } from './preroll';
import { TakeRecorder } from './take';
import type { Take } from './types';

export interface TakeOptions {
  preRoll: boolean;
  /** Gets the take's 16 kHz samples as they become final (see TakeRecorder). */
  onSamples?: (pcm: Int16Array) => void;
}

export class TakeTap {
  private m_preRoll = new PreRoll(48000);
  private m_take: TakeRecorder | null = null;

  /** True while a take records. */
  get recording(): boolean { return this.m_take !== null; }

  /** A new graph at `sampleRate`: what the pre-roll held belongs to the old one. */
  reset(sampleRate: number): void {
    this.m_preRoll = new PreRoll(sampleRate);
  }

  push(chunk: Float32Array): void {
    this.m_preRoll.push(chunk);
    this.m_take?.push(chunk);
  }

  start(sampleRate: number, options: TakeOptions): void {
    this.m_take = new TakeRecorder(sampleRate, options.onSamples);
    if (options.preRoll) for (const chunk of this.m_preRoll.chunks) this.m_take.push(chunk);
  }

  /** Detaches and finishes the take; null when none records. */
  finish(): Take | null {
    const finished = this.m_take?.finish() ?? null;
    this.m_take = null;
    return finished;
  }

  drop(): void {
    this.m_take = null;
  }
}
