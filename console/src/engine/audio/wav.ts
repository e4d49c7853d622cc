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

/**
 * Resampling to 16 kHz through a windowed-sinc low-pass (a Kaiser window): whatever lies above the
 * 8 kHz the service's rate can hold is removed before it could fold back onto speech. A 48 kHz
 * microphone hears fans, hiss and keyboard clicks up there; kept every third sample without a
 * filter, they land in the speech band and double the recogniser's errors at 20 dB of noise.
 *
 * The filter passes up to 6.8 kHz (where the recogniser's filter bank ends) untouched and is at
 * least 50 dB down from 8 kHz. Each output sample is the sum over the 2 × `halfWidth` inputs around
 * its position, with taps read from a table of the phases the rate ratio can give (for 48 kHz a
 * single phase; for 44.1 kHz 160 of them). Every phase's taps add up to 1, so a constant stays the
 * same constant. Beyond either end of the take the input counts as silence.
 */
const OUT_RATE = 16000;
/** Above this many phases (an odd rate with no large common factor with 16000) the nearest of this many is used. */
const MAX_PHASES = 1024;
/** Stop-band attenuation the Kaiser window is chosen for, in dB. */
const STOP_DB = 50;

export interface ResampleFilter {
  /** Input samples on each side of an output's position that it reads. */
  readonly halfWidth: number;
  /** `phases` rows of 2 × `halfWidth` taps, row p for an output p / phases of the way past an input sample. */
  readonly taps: Float64Array;
  readonly phases: number;
  /** The exact ratio rate / 16000 as `step` / `steps`, the position of output i being i × step / steps. */
  readonly step: number;
  readonly steps: number;
}

function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

/** The zeroth-order modified Bessel function, by its series; the Kaiser window is made of it. */
function besselI0(x: number): number {
  let sum = 1;
  let term = 1;
  const q = (x * x) / 4;
  for (let k = 1; k < 50; k++) {
    term *= q / (k * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

const filters = new Map<number, ResampleFilter>();

/** The filter for one input rate, built once per page and rate. */
export function resampleFilter(rate: number): ResampleFilter {
  const known = filters.get(rate);
  if (known) return known;
  // Going down: pass 6.8 kHz, stop from 8 kHz. Going up from a lower rate, the same shape under its own Nyquist.
  const passHz = Math.min(6800, 0.425 * rate);
  const stopHz = Math.min(8000, 0.5 * rate);
  const cutoff = (passHz + stopHz) / 2 / rate;  // in cycles per input sample
  const transition = (stopHz - passHz) / rate;
  const halfWidth = Math.ceil((STOP_DB - 8) / (2.285 * 2 * Math.PI * transition) / 2);
  const beta = 0.1102 * (STOP_DB - 8.7);
  const common = gcd(rate, OUT_RATE);
  const step = rate / common;
  const steps = OUT_RATE / common;
  const phases = Math.min(steps, MAX_PHASES);
  const width = 2 * halfWidth;
  const taps = new Float64Array(phases * width);
  const i0Beta = besselI0(beta);
  for (let p = 0; p < phases; p++) {
    const row = p * width;
    let sum = 0;
    for (let j = 0; j < width; j++) {
      // Tap j weighs the input halfWidth - 1 - j samples before the one at or left of the position.
      const t = p / phases + halfWidth - 1 - j;
      const x = t / halfWidth;
      const window = Math.abs(x) >= 1 ? 0 : besselI0(beta * Math.sqrt(1 - x * x)) / i0Beta;
      const arg = 2 * cutoff * t;
      const sinc = arg === 0 ? 1 : Math.sin(Math.PI * arg) / (Math.PI * arg);
      taps[row + j] = sinc * window;
      sum += taps[row + j];
    }
    for (let j = 0; j < width; j++) taps[row + j] /= sum;
  }
  const filter = { halfWidth, taps, phases, step, steps };
  filters.set(rate, filter);
  return filter;
}

/**
 * The resampler fed chunk by chunk. An output is made once the inputs up to `halfWidth` past its
 * position have arrived, so however a take is cut, each output sees the same inputs and taps and
 * comes out the same to the last bit; `finish` makes the rest against silence past the end.
 */
export class Resampler16k {
  private readonly m_filter: ResampleFilter;
  /** Inputs from `m_bufferStart` on; the first ones are the zeros before the take. */
  private m_buffer: Float32Array;
  private m_bufferStart: number;
  private m_bufferLength = 0;
  private m_received = 0;
  /** The next output, the input at or left of its position, and how far past that input it lies (out of `steps`). */
  private m_next = 0;
  private m_index = 0;
  private m_remainder = 0;
  private m_out = new Float32Array(0);

  constructor(readonly rate: number) {
    this.m_filter = resampleFilter(rate);
    const h = this.m_filter.halfWidth;
    this.m_buffer = new Float32Array(4 * h + 8192);
    // The take starts with silence, so that the first outputs have their left neighbours.
    this.m_bufferStart = -(h - 1);
    this.m_bufferLength = h - 1;
  }

  get inputSamples(): number { return this.m_received; }

  /** The outputs the chunk completes; the array is the resampler's own and is overwritten by the next call. */
  push(chunk: Float32Array): Float32Array {
    this.append(chunk);
    this.m_received += chunk.length;
    return this.produce(Infinity, this.m_received);
  }

  /** The outputs still owed, up to floor(input length ÷ ratio) in all. */
  finish(): Float32Array {
    const f = this.m_filter;
    const total = Math.floor((this.m_received * f.steps) / f.step);
    this.append(new Float32Array(2 * f.halfWidth));
    return this.produce(total, Infinity);
  }

  private append(chunk: Float32Array): void {
    const needed = this.m_bufferLength + chunk.length;
    if (needed > this.m_buffer.length) {
      const grown = new Float32Array(Math.max(needed, 2 * this.m_buffer.length));
      grown.set(this.m_buffer.subarray(0, this.m_bufferLength));
      this.m_buffer = grown;
    }
    this.m_buffer.set(chunk, this.m_bufferLength);
    this.m_bufferLength = needed;
  }

  /** Makes outputs while there are fewer than `limit` and the inputs each needs are below `available`. */
  private produce(limit: number, available: number): Float32Array {
    const { halfWidth: h, taps, phases, step, steps } = this.m_filter;
    const width = 2 * h;
    const whole = Math.floor(step / steps);
    const part = step % steps;
    const end = Math.min(available, this.m_bufferStart + this.m_bufferLength);
    const most = Math.min(limit - this.m_next, Math.ceil(((end - this.m_index) * steps) / step) + 1);
    if (this.m_out.length < most) this.m_out = new Float32Array(Math.max(most, 2 * this.m_out.length));
    const out = this.m_out;
    const buffer = this.m_buffer;
    let produced = 0;
    let index = this.m_index;
    let remainder = this.m_remainder;
    // The quantised phase may round up to the next input, whose window reaches one input further.
    while (produced < most && index + h + 1 < end) {
      let phase = phases === steps ? remainder : Math.round((remainder * phases) / steps);
      let left = index;
      if (phase === phases) { phase = 0; left++; }
      const row = phase * width;
      const first = left - h + 1 - this.m_bufferStart;
      let sum = 0;
      for (let j = 0; j < width; j++) sum += buffer[first + j] * taps[row + j];
      out[produced++] = sum;
      index += whole;
      remainder += part;
      if (remainder >= steps) { remainder -= steps; index++; }
    }
    this.m_next += produced;
    this.m_index = index;
    this.m_remainder = remainder;
    // Inputs left of the next output's window are done with.
    const drop = index - h + 1 - this.m_bufferStart;
    if (drop > 0 && drop > this.m_bufferLength / 2) {
      this.m_buffer.copyWithin(0, drop, this.m_bufferLength);
      this.m_bufferLength -= drop;
      this.m_bufferStart += drop;
    }
    return out.subarray(0, produced);
  }
}

/** Resampling to 16000 Hz through the low-pass above; 16 kHz input comes back unchanged. */
export function resampleTo16k(samples: Float32Array, rate: number): Float32Array {
  if (rate === OUT_RATE) return samples;
  const resampler = new Resampler16k(rate);
  const head = resampler.push(samples);
  const length = Math.floor((samples.length * OUT_RATE) / rate);
  const out = new Float32Array(length);
  out.set(head);
  out.set(resampler.finish(), head.length);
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
 * write. The output is the same, byte for byte, however the input is cut: the resampler makes each
 * output from the same inputs whatever the chunks were.
 *
 * The samples written so far are sealed into Blob parts as they fill up: making a Blob copies its
 * bytes out of the page, which for a long take costs more than all the resampling, and a Blob made
 * of earlier Blobs is cheap. The finished file is the header, the sealed parts and the tail.
 */
export class Wav16kWriter {
  /** None at 16 kHz, where the samples are written as they come. */
  private readonly m_resampler: Resampler16k | null;
  private m_pcm: Int16Array<ArrayBuffer>;
  /** Outputs already sealed into `m_parts`; the buffer starts at this output. */
  private m_sealed = 0;
  private m_parts: Blob[] = [];
  private m_received = 0;
  /** The next output sample to write. */
  private m_next = 0;

  /** `onSamples` gets each run of 16 kHz samples as soon as it is final (a take streamed while it
   *  is spoken); the runs join to exactly the finished WAV's samples. The array is the writer's own
   *  and is valid only during the call. */
  constructor(rate: number, private readonly m_onSamples?: (pcm: Int16Array) => void) {
    this.m_resampler = rate === OUT_RATE ? null : new Resampler16k(rate);
    this.m_pcm = new Int16Array(2 * PART_SAMPLES);
  }

  get inputSamples(): number { return this.m_received; }

  push(chunk: Float32Array): void {
    if (chunk.length === 0) return;
    this.m_received += chunk.length;
    this.write(this.m_resampler ? this.m_resampler.push(chunk) : chunk);
    this.seal();
  }

  /** The finished WAV; the writer is spent afterwards. */
  finish(): Blob {
    if (this.m_resampler) this.write(this.m_resampler.finish());
    const length = this.m_next;
    const tail = new Uint8Array(this.m_pcm.buffer, 0, 2 * (length - this.m_sealed));
    if (!LITTLE_ENDIAN) swapBytes16(tail);
    const header = new Uint8Array(HEADER_BYTES);
    writeHeader(header, length, OUT_RATE);
    return new Blob([header, ...this.m_parts, tail], { type: 'audio/wav' });
  }

  private write(samples: Float32Array): void {
    this.reserve(this.m_next + samples.length);
    const out = this.m_pcm;
    const base = this.m_next - this.m_sealed;
    for (let i = 0; i < samples.length; i++) out[base + i] = pcm(samples[i]);
    this.m_next += samples.length;
    if (this.m_onSamples && samples.length > 0) this.m_onSamples(out.subarray(base, base + samples.length));
  }

  /** Makes room in the buffer for outputs up to (not including) `end`. */
  private reserve(end: number): void {
    const needed = end - this.m_sealed;
    if (needed <= this.m_pcm.length) return;
    const grown = new Int16Array(Math.max(needed, 2 * this.m_pcm.length));
    grown.set(this.m_pcm.subarray(0, this.m_next - this.m_sealed));
    this.m_pcm = grown;
  }

  /** Seals whole parts. */
  private seal(): void {
    const written = this.m_next - this.m_sealed;
    const count = Math.floor(written / PART_SAMPLES) * PART_SAMPLES;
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
