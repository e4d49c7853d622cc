import type { Take } from './types';
import { pttRmsWindow, Wav16kWriter } from './wav';

/**
 * A push-to-talk take, prepared while it records: each chunk is resampled and encoded into the
 * 16 kHz WAV and measured for loudness as it arrives, so that releasing the key leaves only the
 * last few samples and the header to write. The figures are those of the whole-take helpers
 * (`encodeWav(resampleTo16k(…))`, `peakRms(…, pttRmsWindow(rate))`) on the joined chunks.
 */
export class TakeRecorder {
  private readonly m_chunks: Float32Array[] = [];
  private readonly m_wav: Wav16kWriter;
  private readonly m_window: number;
  private m_windowSum = 0;
  private m_windowFill = 0;
  private m_peak = 0;

  /** `onSamples` gets the take's 16 kHz samples as they become final, the pre-roll's included. */
  constructor(readonly sampleRate: number, onSamples?: (pcm: Int16Array) => void) {
    this.m_wav = new Wav16kWriter(sampleRate, onSamples);
    this.m_window = pttRmsWindow(sampleRate);
  }

  get sampleCount(): number { return this.m_wav.inputSamples; }

  push(chunk: Float32Array): void {
    this.m_chunks.push(chunk);
    this.m_wav.push(chunk);
    // Loudness over consecutive windows counted from the start of the take, across chunk borders.
    let sum = this.m_windowSum;
    let fill = this.m_windowFill;
    for (let i = 0; i < chunk.length; i++) {
      sum += chunk[i] * chunk[i];
      if (++fill === this.m_window) {
        const rms = Math.sqrt(sum / fill);
        if (rms > this.m_peak) this.m_peak = rms;
        sum = 0;
        fill = 0;
      }
    }
    this.m_windowSum = sum;
    this.m_windowFill = fill;
  }

  /** The finished take; the recorder is spent afterwards. */
  finish(): Take {
    const count = this.sampleCount;
    let peakRms = this.m_peak;
    if (this.m_windowFill > 0) {
      const rms = Math.sqrt(this.m_windowSum / this.m_windowFill);
      if (rms > peakRms) peakRms = rms;
    }
    const wav = this.m_wav.finish();
    const chunks = this.m_chunks;
    let joined: Float32Array | null = null;
    return {
      sampleRate: this.sampleRate,
      durationMs: (count / this.sampleRate) * 1000,
      peakRms,
      wav,
      // Nothing in a round reads the capture-rate samples, so they are joined only when asked for.
      get samples() {
        joined ??= joinChunks(chunks);
        return joined;
      },
    };
  }
}

export function joinChunks(chunks: readonly Float32Array[]): Float32Array {
  let length = 0;
  for (const c of chunks) length += c.length;
  const out = new Float32Array(length);
  let offset = 0;
  for (const c of chunks) {
    out.set(c, offset);
    offset += c.length;
  }
  return out;
}
