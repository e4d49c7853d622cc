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
  if (Number.isInteger(ratio)) {
    // 48 and 32 kHz: every output falls on an input sample, and interpolating by 0 keeps it as it is.
    for (let i = 0, at = 0; i < length; i++, at += ratio) out[i] = samples[at];
    return out;
  }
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

const HEADER_BYTES = 44;

/** WAV data is little-endian; typed arrays write in the platform's order, which almost always agrees. */
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** Turns 16-bit samples written in the other byte order into little-endian ones, in place. */
export function swapBytes16(bytes: Uint8Array): void {
  for (let i = 0; i + 1 < bytes.length; i += 2) {
    const low = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = low;
  }
}

/** The canonical 44-byte RIFF header of a mono 16-bit file with `samples` samples. */
function writeHeader(bytes: Uint8Array, samples: number, rate: number): void {
  const dataBytes = samples * 2;
  const view = new DataView(bytes.buffer, bytes.byteOffset, HEADER_BYTES);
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
}

/**
 * One float sample as 16-bit PCM. Negative and positive halves scale differently so that -1 and 1
 * both reach the ends of the range; storing into an Int16Array truncates toward zero.
 */
function pcm(sample: number): number {
  const s = sample < -1 ? -1 : sample > 1 ? 1 : sample;
  return s < 0 ? s * 32768 : s * 32767;
}

/** The canonical 44-byte RIFF header followed by 16-bit signed little-endian mono PCM. */
export function encodeWavBytes(samples: Float32Array, rate = 16000): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(HEADER_BYTES + samples.length * 2);
  writeHeader(bytes, samples.length, rate);
  const out = new Int16Array(bytes.buffer, HEADER_BYTES, samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = pcm(samples[i]);
  if (!LITTLE_ENDIAN) swapBytes16(bytes.subarray(HEADER_BYTES));
  return bytes;
}

/** 16 kHz float samples as the 16-bit samples a streamed take sends. */
export function pcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = pcm(samples[i]);
  return out;
}

/** `encodeWavBytes` as a Blob of type audio/wav, ready for a multipart form. */
export function encodeWav(samples: Float32Array, rate = 16000): Blob {
  return new Blob([encodeWavBytes(samples, rate)], { type: 'audio/wav' });
}

/** Sealed parts hold this many 16-bit samples (16 KB, half a second at 16 kHz): the tail left at the end is small. */
const PART_SAMPLES = 8192;
/** Beyond this many sealed parts they are joined into one, so the final Blob is made of a few items only. */
const MAX_PARTS = 2;

/**
 * `encodeWav(resampleTo16k(samples, rate))` in one pass, fed chunk by chunk as the microphone
 * delivers them, so that a finished take only has its last few samples and the header left to
 * write. The output is the same, byte for byte, however the input is cut: the interpolation
 * carries the one sample it needs from the previous chunk, and the positions are worked out from
 * the take's start exactly as the whole-array resampler does.
 *
 * The samples written so far are sealed into Blob parts as they fill up: making a Blob copies its
 * bytes out of the page, which for a long take costs more than all the resampling, and a Blob made
 * of earlier Blobs is cheap. The finished file is the header, the sealed parts and the tail.
 */
export class Wav16kWriter {
  private readonly m_ratio: number;
  private m_pcm: Int16Array<ArrayBuffer>;
  /** Outputs already sealed into `m_parts`; the buffer starts at this output. */
  private m_sealed = 0;
  private m_parts: Blob[] = [];
  /** Input samples received so far. */
  private m_received = 0;
  /** The next output sample to write; every one before it is final, but for one that may fall past the end. */
  private m_next = 0;
  /** The newest input sample, the left neighbour of outputs that fall after it. */
  private m_last = 0;
  /** Outputs handed to `m_onSamples` so far. */
  private m_streamed = 0;

  /** `onSamples` gets each run of 16 kHz samples as soon as it is final (a take streamed while it
   *  is spoken); the array is the writer's own and is valid only during the call. */
  constructor(rate: number, private readonly m_onSamples?: (pcm: Int16Array) => void) {
    this.m_ratio = rate / 16000;
    this.m_pcm = new Int16Array(2 * PART_SAMPLES);
  }

  get inputSamples(): number { return this.m_received; }

  push(chunk: Float32Array): void {
    if (chunk.length === 0) return;
    const before = this.m_received;
    const after = before + chunk.length;
    this.reserve(Math.ceil(after / this.m_ratio) + 1);
    const ratio = this.m_ratio;
    const out = this.m_pcm;
    const base = this.m_sealed;
    let i = this.m_next;
    // An output needs both neighbours; those whose right one has not arrived wait for the next chunk.
    for (;;) {
      const position = i * ratio;
      const index = Math.floor(position);
      if (index + 1 >= after) break;
      const a = index < before ? this.m_last : chunk[index - before];
      const b = chunk[index + 1 - before];
      out[i - base] = pcm(Math.fround(a + (b - a) * (position - index)));
      i++;
    }
    // An output is in the finished file only once the input reaches past it (the file holds
    // floor(inputs / ratio) outputs), so the newest one may have to wait for the next chunk.
    const final = Math.min(i, Math.floor(after / ratio));
    if (this.m_onSamples && final > this.m_streamed) this.m_onSamples(out.subarray(this.m_streamed - base, final - base));
    this.m_streamed = Math.max(this.m_streamed, final);
    this.m_next = i;
    this.m_received = after;
    this.m_last = chunk[chunk.length - 1];
    this.seal();
  }

  /** The finished WAV; the writer is spent afterwards. */
  finish(): Blob {
    const total = this.m_received;
    const length = Math.floor(total / this.m_ratio);
    this.reserve(length);
    // What is left falls on or after the last sample, which has no right neighbour: it is held.
    for (let i = this.m_next; i < length; i++) {
      const position = i * this.m_ratio;
      const index = Math.floor(position);
      const a = index < total ? this.m_last : NaN;
      this.m_pcm[i - this.m_sealed] = pcm(Math.fround(a + (this.m_last - a) * (position - index)));
    }
    if (this.m_onSamples && length > this.m_streamed) {
      this.m_onSamples(this.m_pcm.subarray(this.m_streamed - this.m_sealed, length - this.m_sealed));
    }
    const tail = new Uint8Array(this.m_pcm.buffer, 0, 2 * (length - this.m_sealed));
    if (!LITTLE_ENDIAN) swapBytes16(tail);
    const header = new Uint8Array(HEADER_BYTES);
    writeHeader(header, length, 16000);
    return new Blob([header, ...this.m_parts, tail], { type: 'audio/wav' });
  }

  /** Makes room in the buffer for outputs up to (not including) `end`. */
  private reserve(end: number): void {
    const needed = end - this.m_sealed;
    if (needed <= this.m_pcm.length) return;
    const grown = new Int16Array(Math.max(needed, 2 * this.m_pcm.length));
    grown.set(this.m_pcm.subarray(0, this.m_next - this.m_sealed));
    this.m_pcm = grown;
  }

  /** Seals whole parts, always leaving the newest output in the buffer: it may fall past the end. */
  private seal(): void {
    const written = this.m_next - this.m_sealed;
    const count = Math.floor((written - 1) / PART_SAMPLES) * PART_SAMPLES;
    if (count <= 0) return;
    const part = new Uint8Array(this.m_pcm.buffer, 0, 2 * count);
    if (!LITTLE_ENDIAN) swapBytes16(part);
    this.m_parts.push(new Blob([part]));
    if (this.m_parts.length > MAX_PARTS) this.m_parts = [new Blob(this.m_parts)];
    this.m_pcm.copyWithin(0, count, written);
    this.m_sealed += count;
  }
}

/** `encodeWav(resampleTo16k(samples, rate))` without the intermediate float copy. */
export function encodeWav16k(samples: Float32Array, rate: number): Blob {
  const writer = new Wav16kWriter(rate);
  writer.push(samples);
  return writer.finish();
}
