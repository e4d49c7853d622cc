// The twelve-band meter that drives the overlay pill and the onboarding microphone test.

export const BAND_COUNT = 12;
const FLOOR = 26;
const SPAN = 229;
const DECAY = 0.88;

/** How far the bars may open for a speech probability: shut at 0.35 and below, fully open above 0.55. */
export function spectrumGate(probability: number): number {
  if (probability > 0.55) return 1;
  if (probability > 0.35) return (probability - 0.35) / 0.2;
  return 0;
}

/**
 * Carries the envelope from one animation frame to the next. The envelope follows the gate up
 * at once and falls back slowly, so the bars do not flicker between syllables.
 */
export class SpectrumMeter {
  envelope = 0;

  /** One animation frame: `bins` are the analyser's byte magnitudes (at least 27 of them);
   *  `probability` is null while the speech monitor is not running, which keeps the gate open. */
  frame(bins: Uint8Array, probability: number | null): number[] {
    const gate = probability === null ? 1 : spectrumGate(probability);
    // A gate that holds steady keeps the envelope where it is; only a falling gate lets it decay.
    // (Decaying on an equal gate would make steady speech pulse between 1 and 0.88 every frame.)
    this.envelope = gate >= this.envelope ? gate : this.envelope * DECAY;
    const bands = new Array<number>(BAND_COUNT);
    for (let k = 0; k < BAND_COUNT; k++) {
      const m = Math.max(bins[3 + 2 * k], bins[4 + 2 * k]);
      bands[k] = (Math.max(0, m - FLOOR) / SPAN) * this.envelope;
    }
    return bands;
  }
}

/** The `mic-spectrum` payload: two decimals per band. */
export function roundBands(bands: readonly number[]): number[] {
  return bands.map((b) => Math.round(b * 100) / 100);
}
