// A test-only page that puts the real audio engine in Chromium with a fake microphone.
// It is built by the page test itself and never ships with the console.
import {
  browserAudioDeps, createAudioEngine, createSileroVad, encodeWav, resampleTo16k,
  type AudioEngine, type EngineState,
} from '../../../src/engine/audio';

export interface Harness {
  engine: AudioEngine;
  state: EngineState;
  notices: string[];
  errors: string[];
  emits: number[][];
  windowShown: number;
  probabilities: number[];
  create(vadBase?: string): AudioEngine;
  /** Encodes samples to a WAV and decodes it with the browser, giving back its duration in seconds. */
  wavRoundTrip(samples: Float32Array, rate: number): Promise<{ bytes: number; seconds: number; sampleRate: number }>;
  resampleAndEncode(samples: Float32Array, rate: number): number;
}

const harness: Harness = {
  engine: undefined as unknown as AudioEngine,
  state: 'idle',
  notices: [],
  errors: [],
  emits: [],
  windowShown: 0,
  probabilities: [],
  create(vadBase = new URL('/vad/', location.href).href) {
    const vad = createSileroVad(vadBase);
    harness.engine = createAudioEngine({
      ...browserAudioDeps(),
      vad: async (options) => vad({
        ...options,
        onFrame: (p, frame) => { harness.probabilities.push(p); options.onFrame(p, frame); },
      }),
      engineState: () => harness.state,
      emit: (_event, payload) => harness.emits.push(payload),
      banners: { notice: (t) => harness.notices.push(t), error: (t) => harness.errors.push(t) },
      showWindow: () => harness.windowShown++,
    });
    return harness.engine;
  },
  async wavRoundTrip(samples, rate) {
    const wav = encodeWav(resampleTo16k(samples, rate));
    const ctx = new OfflineAudioContext(1, 1, 16000);
    const decoded = await ctx.decodeAudioData(await wav.arrayBuffer());
    return { bytes: wav.size, seconds: decoded.duration, sampleRate: decoded.sampleRate };
  },
  resampleAndEncode(samples, rate) {
    return encodeWav(resampleTo16k(samples, rate)).size;
  },
};

(window as unknown as { harness: Harness }).harness = harness;
