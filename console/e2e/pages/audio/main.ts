// A test-only page that puts the real audio engine in Chromium with a fake microphone.
// It is built by the page test itself and never ships with the console.
import {
  createAudioEngine, createSileroVad, encodeWav, encodeWav16k, encodeWavBytes, resampleTo16k, TakeRecorder,
  type AudioEngine, type EngineState,
} from '../../../src/engine/audio';
import { ModelSession } from '../../../src/engine/audio/onnx/session';
import { tensor } from '../../../src/engine/audio/onnx/tensor';
import { browserAudioDeps } from '../../../src/wiring/browser-audio';

export interface Harness {
  engine: AudioEngine;
  state: EngineState;
  notices: string[];
  errors: string[];
  emits: number[][];
  windowShown: number;
  probabilities: number[];
  create(vadBase?: string): AudioEngine;
  /** Decodes a WAV with the browser, giving back its duration in seconds, and whether its bytes are
   *  those of the plain helpers on `samples` (the take's own samples at `rate`). */
  wavRoundTrip(wav: Blob, samples: Float32Array, rate: number): Promise<{ bytes: number; seconds: number; sampleRate: number; samePlain: boolean }>;
  /** Median milliseconds over `runs` runs of turning a 10 s take at 48 kHz into the 16 kHz WAV. */
  benchEncode(runs: number): EncodeFigures;
  /** Median milliseconds of one Silero model run on a 96 ms frame by our evaluator, after a short warm-up. */
  benchVad(frames: number): Promise<number>;
}

export interface EncodeFigures {
  /** resampleTo16k then encodeWav, on the joined take. */
  separate: number;
  /** The same up to the bytes, without making the Blob. */
  bytesOnly: number;
  /** encodeWav16k: the same in one pass. */
  onePass: number;
  /** The take recorder: one 4096-sample chunk while recording, and what is left at the release. */
  perChunk: number;
  atRelease: number;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** A speech-like test signal: a few harmonics with a slow wobble, and a little noise. */
function voiceLike(seconds: number, rate: number): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < out.length; i++) {
    const t = i / rate;
    const f = 140 + 30 * Math.sin(2 * Math.PI * 3 * t);
    out[i] = 0.3 * Math.sin(2 * Math.PI * f * t) + 0.15 * Math.sin(4 * Math.PI * f * t) + 0.02 * (Math.random() - 0.5);
  }
  return out;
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
  async wavRoundTrip(wav, samples, rate) {
    const bytes = new Uint8Array(await wav.arrayBuffer());
    const plain = encodeWavBytes(resampleTo16k(samples, rate));
    const samePlain = bytes.length === plain.length && bytes.every((b, i) => b === plain[i]);
    const ctx = new OfflineAudioContext(1, 1, 16000);
    const decoded = await ctx.decodeAudioData(bytes.buffer);
    return { bytes: wav.size, seconds: decoded.duration, sampleRate: decoded.sampleRate, samePlain };
  },
  benchEncode(runs) {
    const take = voiceLike(10, 48000);
    const chunks: Float32Array[] = [];
    for (let at = 0; at < take.length; at += 4096) chunks.push(take.slice(at, at + 4096));
    const timed = (work: () => unknown) => {
      const times: number[] = [];
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        work();
        times.push(performance.now() - start);
      }
      return median(times);
    };
    const perChunk: number[] = [];
    const atRelease: number[] = [];
    for (let i = 0; i < runs; i++) {
      const recorder = new TakeRecorder(48000);
      for (const chunk of chunks) {
        const start = performance.now();
        recorder.push(chunk);
        perChunk.push(performance.now() - start);
      }
      const start = performance.now();
      recorder.finish();
      atRelease.push(performance.now() - start);
    }
    return {
      separate: timed(() => encodeWav(resampleTo16k(take, 48000))),
      bytesOnly: timed(() => encodeWavBytes(resampleTo16k(take, 48000))),
      onePass: timed(() => encodeWav16k(take, 48000)),
      perChunk: median(perChunk),
      atRelease: median(atRelease),
    };
  },
  async benchVad(frames) {
    // The evaluator the speech detector runs on the page, timed on its own.
    const model = new Uint8Array(await (await fetch(new URL('/vad/silero_vad_legacy.onnx', location.href))).arrayBuffer());
    const session = new ModelSession(model);
    const audio = voiceLike((frames + 10) * 0.096, 16000);
    const times: number[] = [];
    let h = new Float32Array(128);
    let c = new Float32Array(128);
    for (let i = 0; i < frames + 10; i++) {
      const frame = audio.slice(i * 1536, (i + 1) * 1536);
      const start = performance.now();
      const out = session.run({
        input: tensor('float32', [1, 1536], frame), sr: tensor('int64', [1], Float64Array.from([16000])),
        h: tensor('float32', [2, 1, 64], h), c: tensor('float32', [2, 1, 64], c),
      });
      if (i >= 10) times.push(performance.now() - start);
      h = out.hn.data as Float32Array<ArrayBuffer>;
      c = out.cn.data as Float32Array<ArrayBuffer>;
    }
    return median(times);
  },
};

(window as unknown as { harness: Harness }).harness = harness;
