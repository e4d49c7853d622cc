// The spectrum: twelve bands from the graph's analyser once per animation frame, for the
// onboarding's microphone test, and to the pill on every second frame while recording.
import { signal } from '@preact/signals';
import { SpectrumMeter, roundBands } from './spectrum';
import type { AudioEngineDeps } from './types';

/** The analyser to read and the buffer its bins go into. */
export interface SpectrumSource { analyser: AnalyserNode; bins: Uint8Array<ArrayBuffer> }

export type SpectrumDeps = Pick<AudioEngineDeps, 'requestFrame' | 'cancelFrame' | 'emit' | 'engineState'>;

export class SpectrumLoop {
  /** The latest twelve bands (unrounded). */
  readonly spectrum = signal<readonly number[]>(new Array(12).fill(0));
  private readonly m_meter = new SpectrumMeter();
  private m_frameId: number | null = null;
  private m_frameCount = 0;
  private m_disposed = false;

  /** `source` is the graph's analyser, when there is a graph; `probability` the speech
   *  monitor's latest, or null when it is not running (the gate then stays open). */
  constructor(
    private readonly m_deps: SpectrumDeps,
    private readonly m_source: () => SpectrumSource | null,
    private readonly m_probability: () => number | null,
  ) {}

  start(): void {
    if (this.m_frameId === null && !this.m_disposed) this.m_frameId = this.m_deps.requestFrame(this.frame);
  }

  stop(): void {
    if (this.m_frameId !== null) this.m_deps.cancelFrame(this.m_frameId);
    this.m_frameId = null;
  }

  dispose(): void {
    this.m_disposed = true;
    this.stop();
  }

  private readonly frame = (): void => {
    this.m_frameId = this.m_deps.requestFrame(this.frame);
    const source = this.m_source();
    if (!source) return;
    source.analyser.getByteFrequencyData(source.bins);
    const bands = this.m_meter.frame(source.bins, this.m_probability());
    this.spectrum.value = bands;
    this.m_frameCount++;
    if (this.m_frameCount % 2 === 0 && this.m_deps.engineState() === 'recording') {
      try {
        this.m_deps.emit('mic-spectrum', roundBands(bands));
      } catch {
        // The overlay misses one frame of bars; the next emit carries on.
      }
    }
  };
}
