import { describe, expect, test } from 'vitest';
import { encodeWavBytes, encodeWav, peakRms, pttRmsWindow, resampleTo16k } from '../../src/engine/audio/wav';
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

  test('interpolates between neighbours and holds the last sample at the end', () => {
    // 24 kHz: ratio 1.5, so output i reads input position 1.5 i.
    const out = resampleTo16k(Float32Array.from([0, 1, 0, 1, 0, 1]), 24000);
    expect(Array.from(out)).toEqual([0, 0.5, 1, 0.5]);
    // 8 kHz: ratio 0.5; the last output position (3.5) has no next sample and uses the last one.
    expect(Array.from(resampleTo16k(Float32Array.from([0, 1, 0.5, 0.25]), 8000))).toEqual([0, 0.5, 1, 0.75, 0.5, 0.375, 0.25, 0.25]);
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
