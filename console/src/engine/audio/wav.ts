// Pure helpers that turn captured float samples into what the service receives.

/** Largest RMS over consecutive windows of `windowSize` samples (the last may be shorter); 0 for no samples. */
export function peakRms(samples: Float32Array, windowSize: number): number {
  const size = Math.max(1, Math.floor(windowSize));
  let peak = 0;
  for (let start = 0; start < samples.length; start += size) {
    const end = Math.min(samples.length, start + size);
    let sum = 0;
    for (let i = start; i < end; i++) sum += samples[i] * samples[i];
    const rms = Math.sqrt(sum / (end - start));
    if (rms > peak) peak = rms;
  }
  return peak;
}

/** Push-to-talk measures loudness over 100 ms windows at the capture rate. */
export function pttRmsWindow(sampleRate: number): number {
  return Math.max(1, Math.round(sampleRate / 10));
}

/** Handsfree utterances arrive at 16 kHz: 100 ms is 1600 samples. */
export const HANDSFREE_RMS_WINDOW = 1600;

/** Linear-interpolation resampling to 16000 Hz, without a low-pass filter (speech models cope). */
export function resampleTo16k(samples: Float32Array, rate: number): Float32Array {
  if (rate === 16000) return samples;
  const ratio = rate / 16000;
  const length = Math.floor(samples.length / ratio);
  const out = new Float32Array(length);
  const last = samples.length - 1;
  for (let i = 0; i < length; i++) {
    const position = i * ratio;
    const index = Math.floor(position);
    const fraction = position - index;
    const a = samples[index];
    const b = index < last ? samples[index + 1] : samples[last];
    out[i] = a + (b - a) * fraction;
  }
  return out;
}

/** The canonical 44-byte RIFF header followed by 16-bit signed little-endian mono PCM. */
export function encodeWavBytes(samples: Float32Array, rate = 16000): Uint8Array<ArrayBuffer> {
  const dataBytes = samples.length * 2;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);
  for (let i = 0, offset = 44; i < samples.length; i++, offset += 2) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    // Negative and positive halves scale differently so that -1 and 1 both reach the ends of the range.
    view.setInt16(offset, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return new Uint8Array(buffer);
}

/** `encodeWavBytes` as a Blob of type audio/wav, ready for a multipart form. */
export function encodeWav(samples: Float32Array, rate = 16000): Blob {
  return new Blob([encodeWavBytes(samples, rate)], { type: 'audio/wav' });
}
