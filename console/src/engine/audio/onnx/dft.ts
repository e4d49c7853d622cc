// A convolution whose filters are a windowed Fourier basis (a spectrogram's first layer: for a
// window w of length N, filter k < N/2 + 1 is w(n)·cos(2πkn/N) and filter N/2 + 1 + k is
// −w(n)·sin(2πkn/N)) gives the real and imaginary parts of each frame's discrete Fourier
// transform. A fast Fourier transform computes the same in a few percent of the multiplications.
// The weights are checked value by value before this path is taken.

export interface WindowedDft {
  size: number;
  window: Float64Array;
  cos: Float64Array;
  sin: Float64Array;
  reversed: Uint16Array;
}

const known = new WeakMap<Float32Array, WindowedDft | null>();

/** The transform these filters ([filters, 1, kernel] weights) compute, or null when they are anything else. */
export function windowedDft(weights: Float32Array, filters: number, kernel: number): WindowedDft | null {
  let found = known.get(weights);
  if (found === undefined) {
    found = recognise(weights, filters, kernel);
    known.set(weights, found);
  }
  return found;
}

function recognise(weights: Float32Array, filters: number, kernel: number): WindowedDft | null {
  const bins = kernel / 2 + 1;
  if (kernel < 4 || (kernel & (kernel - 1)) !== 0 || filters !== 2 * bins) return null;
  const window = Float64Array.from(weights.subarray(0, kernel));
  const largest = window.reduce((a, b) => Math.max(a, Math.abs(b)), 0);
  const tolerance = 1e-6 * Math.max(largest, 1e-30);
  for (let k = 0; k < bins; k++) {
    for (let n = 0; n < kernel; n++) {
      const angle = (2 * Math.PI * ((k * n) % kernel)) / kernel;
      if (Math.abs(weights[k * kernel + n] - window[n] * Math.cos(angle)) > tolerance) return null;
      if (Math.abs(weights[(bins + k) * kernel + n] + window[n] * Math.sin(angle)) > tolerance) return null;
    }
  }
  const half = kernel / 2;
  const cos = new Float64Array(half);
  const sin = new Float64Array(half);
  for (let i = 0; i < half; i++) {
    cos[i] = Math.cos((2 * Math.PI * i) / kernel);
    sin[i] = Math.sin((2 * Math.PI * i) / kernel);
  }
  const bits = Math.log2(kernel);
  const reversed = new Uint16Array(kernel);
  for (let i = 0; i < kernel; i++) {
    let r = 0;
    for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed[i] = r;
  }
  return { size: kernel, window, cos, sin, reversed };
}

/**
 * One frame: `read(n)` gives input sample n of the frame (0 outside the signal); the results go
 * to `out[outAt + k·outStride]`, real parts first, then the imaginary ones.
 */
export function transformFrame(dft: WindowedDft, read: (n: number) => number, out: Float32Array, outAt: number, outStride: number, re: Float64Array, im: Float64Array): void {
  const { size, window, cos, sin, reversed } = dft;
  for (let n = 0; n < size; n++) {
    re[reversed[n]] = read(n) * window[n];
    im[reversed[n]] = 0;
  }
  // Iterative radix-2 butterflies, e^(−2πi·k/N) twiddles.
  for (let span = 2; span <= size; span *= 2) {
    const halfSpan = span / 2;
    const step = size / span;
    for (let start = 0; start < size; start += span) {
      for (let j = 0; j < halfSpan; j++) {
        const c = cos[j * step];
        const s = sin[j * step];
        const a = start + j;
        const b = a + halfSpan;
        const tr = re[b] * c + im[b] * s;
        const ti = im[b] * c - re[b] * s;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  const bins = size / 2 + 1;
  for (let k = 0; k < bins; k++) {
    out[outAt + k * outStride] = re[k];
    out[outAt + (bins + k) * outStride] = im[k];
  }
}
