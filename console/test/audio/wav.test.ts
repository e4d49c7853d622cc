import { describe, expect, test } from 'vitest';
import {
  encodeWavBytes, encodeWav, encodeWav16k, peakRms, pttRmsWindow, resampleFilter, resampleTo16k, swapBytes16, Wav16kWriter,
} from '../../src/engine/audio/wav';
import { TakeRecorder } from '../../src/engine/audio/take';
import { PreRoll } from '../../src/engine/audio/preroll';
import { SpectrumMeter, spectrumGate, roundBands } from '../../src/engine/audio/spectrum';
import { voiceLevel } from '../../src/engine/audio/level';

const ramp = (n: number) => Float32Array.from({ length: n }, (_, i) => (i % 100) / 100);

describe('resampleTo16k', () => {
  test.each([
    // rate, input length, expected output length
    [48000, 3 * 48000, 48000],
    [44100, 3 * 44100, Math.floor((3 * 44100) / 2.75625)],
    [44100, 1000, Math.floor(1000 / 2.75625)],
    [8000, 10, 20],
  ])('%i Hz, %i samples → %i samples', (rate, n, expected) => {
    expect(resampleTo16k(ramp(n), rate)).toHaveLength(expected);
  });

  test('16 kHz input comes back unchanged', () => {
    const input = ramp(50);
    expect(resampleTo16k(input, 16000)).toBe(input);
  });

  /** The level of a resampled tone in dB relative to its input, measured away from the take's ends. */
  function gainDb(rate: number, hz: number): number {
    const input = Float32Array.from({ length: rate }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * i) / rate));
    const out = resampleTo16k(input, rate).subarray(2000, 14000);
    const rms = Math.sqrt(out.reduce((sum, v) => sum + v * v, 0) / out.length);
    return 20 * Math.log10(rms / (0.5 / Math.SQRT2));
  }

  test.each([
    // rate, tone (Hz): everything the 16 kHz rate cannot hold is removed before it can fold onto speech.
    [48000, 8100], [48000, 8500], [48000, 9000], [48000, 12000], [48000, 15900], [48000, 23000],
    [44100, 8100], [44100, 9000], [44100, 13000], [44100, 20000], [96000, 9000], [96000, 40000],
  ])('%i Hz: a %i Hz tone comes out at least 40 dB down', (rate, hz) => {
    expect(gainDb(rate, hz)).toBeLessThan(-40);
  });

  test.each([
    [48000, 100], [48000, 440], [48000, 3000], [48000, 6500], [44100, 440], [44100, 5000], [22050, 1000], [8000, 440],
  ])('%i Hz: a %i Hz tone, in the speech band, passes unchanged', (rate, hz) => {
    // Within 0.1 dB, and sample for sample on the same tone sampled at 16 kHz: the filter has no delay.
    expect(Math.abs(gainDb(rate, hz))).toBeLessThan(0.1);
    const input = Float32Array.from({ length: rate }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * i) / rate));
    const out = resampleTo16k(input, rate);
    let worst = 0;
    for (let i = 2000; i < 14000; i++) worst = Math.max(worst, Math.abs(out[i] - 0.5 * Math.sin((2 * Math.PI * hz * i) / 16000)));
    expect(worst).toBeLessThan(0.005);
  });

  test('a constant stays the same constant, and the ends fade against the silence around the take', () => {
    const out = resampleTo16k(new Float32Array(48000).fill(0.25), 48000);
    expect(Math.abs(out[8000] - 0.25)).toBeLessThan(1e-6);
    expect(out[0]).toBeGreaterThan(0.1);
    expect(out[0]).toBeLessThan(0.2);
  });

  test('every phase of the filter adds up to 1', () => {
    for (const rate of [48000, 44100, 22050, 8000, 47999]) {
      const f = resampleFilter(rate);
      const width = 2 * f.halfWidth;
      for (let p = 0; p < f.phases; p++) {
        const sum = f.taps.subarray(p * width, (p + 1) * width).reduce((a, b) => a + b, 0);
        expect(Math.abs(sum - 1)).toBeLessThan(1e-12);
      }
    }
  });
});

describe('encodeWav', () => {
  test('3 s at 48 kHz resample to 48000 samples and a 96044-byte WAV', async () => {
    const blob = encodeWav(resampleTo16k(ramp(3 * 48000), 48000));
    expect(blob.size).toBe(96044);
    expect(blob.type).toBe('audio/wav');
  });

  test('the header holds the canonical values at every offset', () => {
    const n = 5;
    const bytes = encodeWavBytes(new Float32Array(n), 22050);
    const view = new DataView(bytes.buffer);
    const ascii = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    const fields: [number, string | number, 'ascii' | 32 | 16][] = [
      [0, 'RIFF', 'ascii'], [4, 36 + 2 * n, 32], [8, 'WAVE', 'ascii'], [12, 'fmt ', 'ascii'],
      [16, 16, 32], [20, 1, 16], [22, 1, 16], [24, 22050, 32], [28, 44100, 32], [32, 2, 16],
      [34, 16, 16], [36, 'data', 'ascii'], [40, 2 * n, 32],
    ];
    for (const [offset, value, kind] of fields) {
      const actual = kind === 'ascii' ? ascii(offset) : kind === 32 ? view.getUint32(offset, true) : view.getUint16(offset, true);
      expect({ offset, value: actual }).toEqual({ offset, value });
    }
    expect(bytes.length).toBe(44 + 2 * n);
  });

  test.each([
    [1.5, 32767], [-1.5, -32768], [0.5, 16383], [-0.5, -16384], [1, 32767], [-1, -32768], [0, 0],
    [-0.00001, 0], [0.99999, 32766],
  ])('sample %d encodes as %i', (sample, expected) => {
    const bytes = encodeWavBytes(Float32Array.from([sample]));
    expect(new DataView(bytes.buffer).getInt16(44, true)).toBe(expected);
  });
});

/**
 * The plain way to turn a take into the service's WAV: each output straight from the formula, the
 * inputs around its position times the filter's taps (silence outside the take), into a float
 * array, then a DataView write per sample. The fast paths must give the same bytes.
 */
function referenceWav(samples: Float32Array, rate: number): Uint8Array {
  let resampled: Float32Array = samples;
  if (rate !== 16000) {
    const f = resampleFilter(rate);
    const width = 2 * f.halfWidth;
    resampled = new Float32Array(Math.floor((samples.length * 16000) / rate));
    for (let i = 0; i < resampled.length; i++) {
      let left = Math.floor((i * f.step) / f.steps);
      const remainder = (i * f.step) % f.steps;
      let phase = f.phases === f.steps ? remainder : Math.round((remainder * f.phases) / f.steps);
      if (phase === f.phases) { phase = 0; left++; }
      let sum = 0;
      for (let j = 0; j < width; j++) {
        const k = left - f.halfWidth + 1 + j;
        sum += (k >= 0 && k < samples.length ? samples[k] : 0) * f.taps[phase * width + j];
      }
      resampled[i] = sum;
    }
  }
  const view = new DataView(new ArrayBuffer(44 + 2 * resampled.length));
  const header = encodeWavBytes(new Float32Array(resampled.length));
  for (let i = 0; i < 44; i++) view.setUint8(i, header[i]);
  resampled.forEach((v, i) => {
    const s = Math.max(-1, Math.min(1, v));
    view.setInt16(44 + 2 * i, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  });
  return new Uint8Array(view.buffer);
}

/** Two tones, loud enough to clip at their peaks, so the ends of the range are exercised too. */
function tones(n: number, rate: number): Float32Array {
  return Float32Array.from({ length: n }, (_, i) => 0.8 * Math.sin((2 * Math.PI * 440 * i) / rate) + 0.5 * Math.sin((2 * Math.PI * 3000 * i) / rate));
}

function cut(samples: Float32Array, sizes: number[]): Float32Array[] {
  const chunks: Float32Array[] = [];
  for (let at = 0, k = 0; at < samples.length; k++) {
    const size = sizes[k % sizes.length];
    chunks.push(samples.subarray(at, at + size));
    at += size;
  }
  return chunks;
}

const blobBytes = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

/** Where two files part, or null when they are the same; a short answer where a full diff would crawl. */
function firstDifference(actual: Uint8Array, expected: Uint8Array): { at: number; actual?: number; expected?: number } | null {
  const n = Math.max(actual.length, expected.length);
  for (let at = 0; at < n; at++) {
    if (actual[at] !== expected[at]) return { at, actual: actual[at], expected: expected[at] };
  }
  return null;
}

describe('fast WAV paths give the bytes of the plain resample-then-encode', () => {
  // rate, input length: empty, one sample, lengths that leave a partial output step, 4096-sample chunks and more.
  const cases: [number, number][] = [
    [48000, 0], [48000, 1], [48000, 2], [48000, 3], [48000, 4097], [48000, 48000 + 17],
    [44100, 0], [44100, 1], [44100, 30], [44100, 4097], [44100, 44100 + 11], [44100, 3 * 44100 + 7],
    // 32767 outputs, one short of four sealed parts (of 8192 samples).
    [44100, 90316],
    [16000, 1], [16000, 999], [22050, 1001], [8000, 5], [8000, 333],
  ];

  test.each(cases)('%i Hz, %i samples', async (rate, n) => {
    const input = tones(n, rate);
    const expected = referenceWav(input, rate);
    expect(firstDifference(encodeWavBytes(resampleTo16k(input, rate)), expected)).toBeNull();
    expect(firstDifference(await blobBytes(encodeWav16k(input, rate)), expected)).toBeNull();
    // However the take is cut into chunks, the streaming writer ends with the same file.
    for (const sizes of [[1], [3], [4096], [5, 1, 4096, 2, 333]]) {
      const writer = new Wav16kWriter(rate);
      for (const chunk of cut(input, sizes)) writer.push(chunk);
      expect({ sizes, difference: firstDifference(await blobBytes(writer.finish()), expected) }).toEqual({ sizes, difference: null });
    }
  });

  test('a long take sealed into many parts, with empty chunks between, ends as the same file', async () => {
    // 50 s at 8 kHz is 800000 samples out: many more parts than are kept apart, so they get joined.
    const input = tones(50 * 8000 + 3, 8000);
    const writer = new Wav16kWriter(8000);
    for (const chunk of cut(input, [4096, 100003])) {
      writer.push(chunk);
      writer.push(new Float32Array(0));
    }
    expect(writer.inputSamples).toBe(input.length);
    expect(firstDifference(await blobBytes(writer.finish()), referenceWav(input, 8000))).toBeNull();
  });

  test('swapping the bytes of 16-bit samples turns each pair around', () => {
    const bytes = Uint8Array.from([1, 2, 3, 4]);
    swapBytes16(bytes);
    expect(Array.from(bytes)).toEqual([2, 1, 4, 3]);
  });
});

describe('take recorder', () => {
  test.each([
    [48000, 0, [4096]], [48000, 4800 * 3, [4096]], [48000, 4800 * 3 + 1, [4096, 7]], [44100, 44100 + 3, [4096]],
  ])('%i Hz, %i samples: the same WAV, loudness and length as the joined take', async (rate, n, sizes) => {
    // A loud middle so the loudest window is not the first or the last.
    const input = tones(n, rate).map((v, i) => (i > n / 3 && i < n / 2 ? v : v / 4));
    const recorder = new TakeRecorder(rate);
    for (const chunk of cut(input, sizes)) recorder.push(chunk);
    const take = recorder.finish();
    expect(firstDifference(await blobBytes(take.wav), referenceWav(input, rate))).toBeNull();
    expect(take.wav.type).toBe('audio/wav');
    expect(take.peakRms).toBe(peakRms(input, pttRmsWindow(rate)));
    expect(take.durationMs).toBe((n / rate) * 1000);
    expect(take.sampleRate).toBe(rate);
    expect(take.samples).toEqual(input);
  });
});

describe('peakRms', () => {
  test.each([
    ['no samples', [], 3, 0],
    ['one window', [0.5, -0.5, 0.5, -0.5], 4, 0.5],
    ['loudest window wins', [0, 0, 0.6, 0.8], 2, Math.sqrt((0.36 + 0.64) / 2)],
    ['short last window is divided by its own length', [0, 0, 0, 0.9], 3, 0.9],
  ])('%s', (_name, samples, window, expected) => {
    expect(peakRms(Float32Array.from(samples as number[]), window)).toBeCloseTo(expected as number, 6);
  });

  test('push-to-talk windows are 100 ms, at least one sample', () => {
    expect(pttRmsWindow(48000)).toBe(4800);
    expect(pttRmsWindow(44100)).toBe(4410);
    expect(pttRmsWindow(1)).toBe(1);
  });

  test('voice level is six times the RMS, capped at 1', () => {
    expect(voiceLevel(Float32Array.from([0.1, -0.1]))).toBeCloseTo(0.6, 6);
    expect(voiceLevel(Float32Array.from([0.5, -0.5]))).toBe(1);
    expect(voiceLevel(new Float32Array(0))).toBe(0);
  });
});

describe('pre-roll', () => {
  test.each([48000, 44100, 16000])('at %i Hz it holds at least one second and less than a second plus a chunk', (rate) => {
    const preRoll = new PreRoll(rate);
    let captured = 0;
    for (let i = 0; i < 60; i++) {
      preRoll.push(new Float32Array(4096));
      captured += 4096;
      const held = preRoll.chunks.reduce((sum, c) => sum + c.length, 0);
      expect(held).toBe(preRoll.sampleCount);
      if (captured >= rate) expect(held).toBeGreaterThanOrEqual(rate);
      else expect(held).toBe(captured);
      expect(held).toBeLessThan(rate + 4096);
    }
  });

  test('keeps the newest chunks in order and empties on clear', () => {
    const preRoll = new PreRoll(8192);
    const chunks = [1, 2, 3, 4].map((v) => new Float32Array(4096).fill(v));
    chunks.forEach((c) => preRoll.push(c));
    expect(preRoll.chunks.map((c) => c[0])).toEqual([3, 4]);
    preRoll.clear();
    expect(preRoll.sampleCount).toBe(0);
    expect(preRoll.chunks).toHaveLength(0);
  });

  test('a single chunk longer than a second is kept', () => {
    const preRoll = new PreRoll(1000);
    preRoll.push(new Float32Array(4096));
    expect(preRoll.chunks).toHaveLength(1);
  });
});

describe('spectrum', () => {
  test.each([
    [1, 1], [0.56, 1], [0.55, 1], [0.45, 0.5], [0.4, 0.25], [0.35, 0], [0.2, 0], [0, 0],
  ])('gate at probability %d is %d', (p, g) => {
    expect(spectrumGate(p)).toBeCloseTo(g, 10);
  });

  const bins = (fill: number) => new Uint8Array(128).fill(fill);

  test('the envelope jumps up to the gate and decays by 0.88 per frame once the gate shuts', () => {
    const meter = new SpectrumMeter();
    meter.frame(bins(255), 0.45);
    expect(meter.envelope).toBeCloseTo(0.5, 10);
    meter.frame(bins(255), 1);
    expect(meter.envelope).toBe(1);
    // A steady open gate holds the envelope rather than letting it pulse.
    meter.frame(bins(255), 0.9);
    expect(meter.envelope).toBe(1);
    const bands = meter.frame(bins(255), 0.35);
    expect(meter.envelope).toBeCloseTo(0.88, 10);
    expect(bands.every((b) => Math.abs(b - 0.88) < 1e-9)).toBe(true);
    meter.frame(bins(255), 0.1);
    expect(meter.envelope).toBeCloseTo(0.88 * 0.88, 10);
    // A gate above zero but below the envelope still lets it decay.
    meter.frame(bins(255), 0.4);
    expect(meter.envelope).toBeCloseTo(0.88 ** 3, 10);
  });

  test('a band whose two bins are at or below 26 is 0; each band takes the larger of its two bins', () => {
    const meter = new SpectrumMeter();
    const b = bins(0);
    b[3] = 26; b[4] = 10;           // band 0: both at or below the floor
    b[5] = 255; b[6] = 27;          // band 1: 255 wins
    b[7] = 100; b[8] = 127;         // band 2: 127 wins
    b[25] = 26; b[26] = 26;         // band 11: at the floor
    b[2] = 255; b[27] = 255;        // bins outside 3..26 are ignored
    const bands = meter.frame(b, null); // monitor not running: the gate stays open
    expect(bands).toHaveLength(12);
    expect(bands[0]).toBe(0);
    expect(bands[1]).toBe(1);
    expect(bands[2]).toBeCloseTo(101 / 229, 10);
    expect(bands[11]).toBe(0);
    expect(bands.slice(3, 11).every((x) => x === 0)).toBe(true);
  });

  test('the event payload has two decimals', () => {
    expect(roundBands([0.123456, 1, 0, 0.005])).toEqual([0.12, 1, 0, 0.01]);
  });
});
