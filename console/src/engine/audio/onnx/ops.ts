// The operators the speech model uses, after the ONNX operator definitions: numpy-style
// broadcasting for the element-wise ones, one-dimensional convolution, and a forward LSTM.
// Each takes its inputs (undefined for an omitted optional one) and the node's attributes.
import { transformFrame, windowedDft } from './dft';
import type { Attribute } from './model';
import { type ElementType, type Tensor, axisOf, copyStrided, empty, numbers, sizeOf, stridesOf, tensor, walk } from './tensor';

export type Operator = (inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>) => Tensor[];

function need(t: Tensor | undefined, what: string): Tensor {
  if (!t) throw new Error(`the operator is missing its ${what}`);
  return t;
}

function int(attributes: Map<string, Attribute>, name: string, fallback: number): number {
  const value = attributes.get(name);
  return typeof value === 'number' ? value : fallback;
}

function ints(attributes: Map<string, Attribute>, name: string): number[] | undefined {
  const value = attributes.get(name);
  return Array.isArray(value) ? value : undefined;
}

function floats(t: Tensor): Float32Array {
  if (t.type !== 'float32') throw new Error(`expected a float tensor, got ${t.type}`);
  return t.data as Float32Array;
}

/** The shape two or more shapes broadcast to, numpy-style. */
function broadcastDims(shapes: readonly (readonly number[])[]): number[] {
  const rank = Math.max(...shapes.map((s) => s.length));
  const out = new Array<number>(rank).fill(1);
  for (const shape of shapes) {
    for (let i = 0; i < shape.length; i++) {
      const axis = rank - shape.length + i;
      const dim = shape[i];
      if (dim === out[axis] || dim === 1) continue;
      if (out[axis] !== 1) throw new Error(`shapes [${shapes.map((s) => s.join(', ')).join('] and [')}] do not broadcast`);
      out[axis] = dim;
    }
  }
  return out;
}

/** Strides that read `dims` as if it had the broadcast shape `out`. */
function broadcastStrides(dims: readonly number[], out: readonly number[]): number[] {
  const own = stridesOf(dims);
  return out.map((dim, axis) => {
    const i = axis - (out.length - dims.length);
    return i < 0 || dims[i] === 1 ? 0 : own[i];
  });
}

function binary(type: ElementType | 'same', f: (a: number, b: number) => number): Operator {
  return ([a, b]) => {
    const x = need(a, 'first input');
    const y = need(b, 'second input');
    const dims = broadcastDims([x.dims, y.dims]);
    const out = empty(type === 'same' ? x.type : type, dims);
    const xs = x.data;
    const ys = y.data;
    const data = out.data;
    const size = data.length;
    if (xs.length === size && ys.length === size) {
      for (let i = 0; i < size; i++) data[i] = f(xs[i], ys[i]);
    } else if (xs.length === size && ys.length === 1) {
      const b = ys[0];
      for (let i = 0; i < size; i++) data[i] = f(xs[i], b);
    } else if (xs.length === 1 && ys.length === size) {
      const a = xs[0];
      for (let i = 0; i < size; i++) data[i] = f(a, ys[i]);
    } else {
      walk(dims, [broadcastStrides(x.dims, dims), broadcastStrides(y.dims, dims)], (i, [p, q]) => { data[i] = f(xs[p], ys[q]); });
    }
    return [out];
  };
}

function unary(f: (a: number) => number): Operator {
  return ([a]) => {
    const x = need(a, 'input');
    const out = empty(x.type, x.dims);
    for (let i = 0; i < x.data.length; i++) out.data[i] = f(x.data[i]);
    return [out];
  };
}

const sigmoid = (v: number) => 1 / (1 + Math.exp(-v));

/** Copies a tensor with new dimensions (the values stay in their order). */
function reshaped(x: Tensor, dims: readonly number[]): Tensor {
  return tensor(x.type, dims, x.data);
}

function axesFrom(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): number[] | undefined {
  return inputs[1] ? numbers(inputs[1]) : ints(attributes, 'axes');
}

function squeeze(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(inputs[0], 'input');
  const axes = axesFrom(inputs, attributes)?.map((a) => axisOf(a, x.dims.length));
  const dims = x.dims.filter((dim, axis) => (axes ? !axes.includes(axis) : dim !== 1));
  if (axes?.some((axis) => x.dims[axis] !== 1)) throw new Error('only axes of size 1 can be squeezed');
  return [reshaped(x, dims)];
}

function unsqueeze(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(inputs[0], 'input');
  const axes = axesFrom(inputs, attributes) ?? [];
  const rank = x.dims.length + axes.length;
  const at = new Set(axes.map((a) => axisOf(a, rank)));
  const dims: number[] = [];
  let next = 0;
  for (let axis = 0; axis < rank; axis++) dims.push(at.has(axis) ? 1 : x.dims[next++]);
  return [reshaped(x, dims)];
}

function reshape([data, shape]: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(data, 'data');
  const wanted = numbers(need(shape, 'shape'));
  const keepZero = int(attributes, 'allowzero', 0) === 1;
  const dims = wanted.map((dim, axis) => (dim === 0 && !keepZero ? x.dims[axis] : dim));
  const unknown = dims.indexOf(-1);
  if (unknown >= 0) dims[unknown] = sizeOf(x.dims) / -sizeOf(dims);
  return [reshaped(x, dims)];
}

function concat(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const parts = inputs.filter((t): t is Tensor => t !== undefined);
  const first = need(parts[0], 'first input');
  const axis = axisOf(int(attributes, 'axis', 0), first.dims.length);
  const dims = [...first.dims];
  dims[axis] = parts.reduce((sum, t) => sum + t.dims[axis], 0);
  const out = empty(first.type, dims);
  // Each part contributes a block of (its extent along the axis × the inner size) per outer index.
  const outer = sizeOf(dims.slice(0, axis));
  const inner = sizeOf(dims.slice(axis + 1));
  let offset = 0;
  for (const part of parts) {
    const block = part.dims[axis] * inner;
    for (let o = 0; o < outer; o++) out.data.set(part.data.subarray(o * block, (o + 1) * block), o * dims[axis] * inner + offset);
    offset += block;
  }
  return [out];
}

function gather([data, indices]: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(data, 'data');
  const which = numbers(need(indices, 'indices'));
  const axis = axisOf(int(attributes, 'axis', 0), x.dims.length);
  const extent = x.dims[axis];
  const dims = [...x.dims.slice(0, axis), ...need(indices, 'indices').dims, ...x.dims.slice(axis + 1)];
  const out = empty(x.type, dims);
  const outer = sizeOf(x.dims.slice(0, axis));
  const inner = sizeOf(x.dims.slice(axis + 1));
  let at = 0;
  for (let o = 0; o < outer; o++) {
    for (const raw of which) {
      const index = raw < 0 ? raw + extent : raw;
      if (index < 0 || index >= extent) throw new Error(`index ${raw} is outside an axis of ${extent}`);
      const from = (o * extent + index) * inner;
      out.data.set(x.data.subarray(from, from + inner), at);
      at += inner;
    }
  }
  return [out];
}

function slice(inputs: (Tensor | undefined)[]): Tensor[] {
  const x = need(inputs[0], 'data');
  const starts = numbers(need(inputs[1], 'starts'));
  const ends = numbers(need(inputs[2], 'ends'));
  const axes = inputs[3] ? numbers(inputs[3]).map((a) => axisOf(a, x.dims.length)) : starts.map((_, i) => i);
  const steps = inputs[4] ? numbers(inputs[4]) : starts.map(() => 1);
  const first = x.dims.map(() => 0);
  const step = x.dims.map(() => 1);
  const dims = [...x.dims];
  axes.forEach((axis, i) => {
    const extent = x.dims[axis];
    const s = steps[i];
    if (s === 0) throw new Error('a slice step cannot be 0');
    const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v < 0 ? v + extent : v, lo), hi);
    const start = s > 0 ? clamp(starts[i], 0, extent) : clamp(starts[i], 0, extent - 1);
    const end = s > 0 ? clamp(ends[i], 0, extent) : clamp(ends[i], -1, extent - 1);
    first[axis] = start;
    step[axis] = s;
    dims[axis] = Math.max(0, Math.ceil((end - start) / s));
  });
  const own = stridesOf(x.dims);
  const out = empty(x.type, dims);
  const base = first.reduce((sum, f, axis) => sum + f * own[axis], 0);
  copyStrided(x.data, base, dims, own.map((stride, axis) => stride * step[axis]), out.data);
  return [out];
}

function pad(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(inputs[0], 'data');
  const rank = x.dims.length;
  const given = numbers(need(inputs[1], 'pads'));
  const axes = inputs[3] ? numbers(inputs[3]).map((a) => axisOf(a, rank)) : x.dims.map((_, i) => i);
  const before = x.dims.map(() => 0);
  const after = x.dims.map(() => 0);
  axes.forEach((axis, i) => {
    before[axis] = given[i];
    after[axis] = given[i + axes.length];
  });
  const fill = inputs[2] ? inputs[2].data[0] : 0;
  const mode = attributes.get('mode') ?? 'constant';
  const dims = x.dims.map((dim, axis) => dim + before[axis] + after[axis]);
  const own = stridesOf(x.dims);
  const out = empty(x.type, dims);
  // Where each output position along each axis reads from, or −1 for the fill value.
  const sources = dims.map((dim, axis) => Array.from({ length: dim }, (_, i) => {
    const extent = x.dims[axis];
    let src = i - before[axis];
    if (src >= 0 && src < extent) return src;
    if (mode === 'edge') return Math.min(Math.max(src, 0), extent - 1);
    if (mode === 'reflect') {
      if (extent === 1) return 0;
      const period = 2 * (extent - 1);
      src = ((src % period) + period) % period;
      return src < extent ? src : period - src;
    }
    return -1;
  }));
  // Row by row along the last axis: the outer axes give the row's start (or the fill value).
  const last = rank - 1;
  const run = rank > 0 ? dims[last] : 1;
  const lastSources = rank > 0 ? sources[last] : [0];
  const lastStride = rank > 0 ? own[last] : 1;
  const index = new Array<number>(rank).fill(0);
  for (let at = 0; at < out.data.length; at += run) {
    let from = 0;
    for (let axis = 0; axis < last && from >= 0; axis++) {
      const src = sources[axis][index[axis]];
      from = src < 0 ? -1 : from + src * own[axis];
    }
    for (let i = 0; i < run; i++) {
      const src = lastSources[i];
      out.data[at + i] = from < 0 || src < 0 ? fill : x.data[from + src * lastStride];
    }
    for (let axis = last - 1; axis >= 0; axis--) {
      if (++index[axis] < dims[axis]) break;
      index[axis] = 0;
    }
  }
  return [out];
}

function transpose([data]: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(data, 'data');
  const perm = ints(attributes, 'perm') ?? x.dims.map((_, i) => x.dims.length - 1 - i);
  const own = stridesOf(x.dims);
  const dims = perm.map((axis) => x.dims[axis]);
  const out = empty(x.type, dims);
  copyStrided(x.data, 0, dims, perm.map((axis) => own[axis]), out.data);
  return [out];
}

function reduceMean(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(inputs[0], 'data');
  const rank = x.dims.length;
  const listed = axesFrom(inputs, attributes);
  const axes = new Set((listed && listed.length > 0 ? listed : x.dims.map((_, i) => i)).map((a) => axisOf(a, rank)));
  const keep = int(attributes, 'keepdims', 1) === 1;
  const kept = x.dims.map((dim, axis) => (axes.has(axis) ? 1 : dim));
  const sums = new Float64Array(sizeOf(kept));
  if (axes.size === 1) {
    // One axis: for each outer index, add the axis's slices into the row of sums.
    const [axis] = axes;
    const outer = sizeOf(x.dims.slice(0, axis));
    const inner = sizeOf(x.dims.slice(axis + 1));
    const extent = x.dims[axis];
    for (let o = 0; o < outer; o++) {
      for (let a = 0; a < extent; a++) {
        const from = (o * extent + a) * inner;
        for (let i = 0; i < inner; i++) sums[o * inner + i] += x.data[from + i];
      }
    }
  } else {
    walk(x.dims, [stridesOf(kept).map((stride, axis) => (axes.has(axis) ? 0 : stride))], (i, [p]) => { sums[p] += x.data[i]; });
  }
  const count = sizeOf(x.dims) / sums.length;
  const out = empty('float32', keep ? kept : x.dims.filter((_, axis) => !axes.has(axis)));
  for (let i = 0; i < sums.length; i++) out.data[i] = sums[i] / count;
  return [out];
}

/** Σ a[i]·b[j] over `count` neighbouring values; four running sums keep the additions independent. */
function dot(a: Float32Array, i: number, b: Float32Array, j: number, count: number): number {
  let s0 = 0;
  let s1 = 0;
  let s2 = 0;
  let s3 = 0;
  let k = 0;
  for (; k + 4 <= count; k += 4) {
    s0 += a[i + k] * b[j + k];
    s1 += a[i + k + 1] * b[j + k + 1];
    s2 += a[i + k + 2] * b[j + k + 2];
    s3 += a[i + k + 3] * b[j + k + 3];
  }
  for (; k < count; k++) s0 += a[i + k] * b[j + k];
  return s0 + s1 + s2 + s3;
}

/** Σ a[i + k]·b[j + k·step]: the second run strided, as down a column. */
function dotStrided(a: Float32Array, i: number, b: Float32Array, j: number, count: number, step: number): number {
  let s0 = 0;
  let s1 = 0;
  let k = 0;
  for (let p = j; k + 2 <= count; k += 2, p += 2 * step) {
    s0 += a[i + k] * b[p];
    s1 += a[i + k + 1] * b[p + step];
  }
  if (k < count) s0 += a[i + k] * b[j + k * step];
  return s0 + s1;
}

/** One-dimensional convolution over [batch, channels, length], with groups, padding, stride and dilation. */
function conv([data, weights, bias]: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = need(data, 'input');
  const w = need(weights, 'weights');
  if (x.dims.length !== 3) throw new Error('only one-dimensional convolution is supported');
  const autoPad = attributes.get('auto_pad');
  if (autoPad !== undefined && autoPad !== 'NOTSET') throw new Error(`automatic padding "${String(autoPad)}" is not supported`);
  const [batch, channels, length] = x.dims;
  const [filters, perGroup, kernel] = w.dims;
  const groups = int(attributes, 'group', 1);
  const [padBefore, padAfter] = ints(attributes, 'pads') ?? [0, 0];
  const stride = ints(attributes, 'strides')?.[0] ?? 1;
  const dilation = ints(attributes, 'dilations')?.[0] ?? 1;
  if (perGroup * groups !== channels) throw new Error(`${channels} channels do not make ${groups} groups of ${perGroup}`);
  const outLength = Math.floor((length + padBefore + padAfter - dilation * (kernel - 1) - 1) / stride) + 1;
  const out = empty('float32', [batch, filters, outLength]);
  const xs = floats(x);
  const ws = floats(w);
  const bs = bias ? floats(bias) : null;
  const o = out.data;
  // The range of taps of output t that land inside the input, and of outputs tap k reaches.
  const tapFrom = (t: number) => Math.max(0, Math.ceil((padBefore - t * stride) / dilation));
  const tapTo = (t: number) => Math.min(kernel, Math.floor((length - 1 + padBefore - t * stride) / dilation) + 1);
  const dft = channels === 1 && dilation === 1 ? windowedDft(ws, filters, kernel) : null;
  if (dft) {
    const re = new Float64Array(kernel);
    const im = new Float64Array(kernel);
    for (let n = 0; n < batch; n++) {
      for (let t = 0; t < outLength; t++) {
        const origin = n * length + t * stride - padBefore;
        const from = tapFrom(t);
        const to = tapTo(t);
        transformFrame(dft, (k) => (k >= from && k < to ? xs[origin + k] : 0), o, n * filters * outLength + t, outLength, re, im);
      }
    }
    if (bs) for (let n = 0; n < batch; n++) for (let m = 0; m < filters; m++) for (let t = 0; t < outLength; t++) o[(n * filters + m) * outLength + t] += bs[m];
    return [out];
  }
  if (kernel === 1 && groups === 1 && stride === 1 && padBefore === 0 && padAfter === 0) {
    // Pointwise: each output is a dot product down the channels (a matrix product).
    for (let n = 0; n < batch; n++) {
      for (let m = 0; m < filters; m++) {
        const row = (n * filters + m) * outLength;
        for (let t = 0; t < outLength; t++) {
          o[row + t] = (bs ? bs[m] : 0) + dotStrided(ws, m * channels, xs, n * channels * length + t, channels, length);
        }
      }
    }
    return [out];
  }
  const filtersPerGroup = filters / groups;
  const long = kernel >= outLength;
  // Long kernels need each output's range of taps, short ones each tap's range of outputs.
  const taps = long ? Array.from({ length: outLength }, (_, t) => [tapFrom(t), tapTo(t)]) : [];
  const reach = long ? [] : Array.from({ length: kernel }, (_, k) => {
    const shift = k * dilation - padBefore;
    return [Math.max(0, Math.ceil(-shift / stride)), Math.min(outLength, Math.floor((length - 1 - shift) / stride) + 1)];
  });
  for (let n = 0; n < batch; n++) {
    for (let m = 0; m < filters; m++) {
      const firstChannel = Math.floor(m / filtersPerGroup) * perGroup;
      const row = (n * filters + m) * outLength;
      o.fill(bs ? bs[m] : 0, row, row + outLength);
      for (let c = 0; c < perGroup; c++) {
        const input = (n * channels + firstChannel + c) * length;
        const weight = (m * perGroup + c) * kernel;
        if (long) {
          // Long kernels: one dot product per output over the taps inside the input.
          for (let t = 0; t < outLength; t++) {
            const [from, to] = taps[t];
            const at = input + t * stride - padBefore + from * dilation;
            o[row + t] += dilation === 1 ? dot(ws, weight + from, xs, at, to - from) : dotStrided(ws, weight + from, xs, at, to - from, dilation);
          }
          continue;
        }
        // Short kernels: each tap scales a strided run of the input into the output row.
        for (let k = 0; k < kernel; k++) {
          const wk = ws[weight + k];
          const [from, to] = reach[k];
          for (let t = row + from, end = row + to, pos = input + from * stride + k * dilation - padBefore; t < end; t++, pos += stride) o[t] += wk * xs[pos];
        }
      }
    }
  }
  return [out];
}

/** A forward LSTM over [sequence, batch, input], gates in the format's i, o, f, c order, without peepholes. */
function lstm(inputs: (Tensor | undefined)[], attributes: Map<string, Attribute>): Tensor[] {
  const x = floats(need(inputs[0], 'input'));
  const [steps, batch, size] = need(inputs[0], 'input').dims;
  const w = floats(need(inputs[1], 'input weights'));
  const r = floats(need(inputs[2], 'recurrence weights'));
  const hidden = int(attributes, 'hidden_size', need(inputs[2], 'recurrence weights').dims[2]);
  const direction = attributes.get('direction') ?? 'forward';
  if (direction !== 'forward' || int(attributes, 'layout', 0) !== 0 || int(attributes, 'input_forget', 0) !== 0
    || attributes.has('activations') || inputs[4] || inputs[7]) {
    throw new Error('only a plain forward LSTM is supported');
  }
  const gates = 4 * hidden;
  const b = inputs[3] ? floats(inputs[3]) : new Float32Array(2 * gates);
  const h = inputs[5] ? Float32Array.from(floats(inputs[5])) : new Float32Array(batch * hidden);
  const c = inputs[6] ? Float32Array.from(floats(inputs[6])) : new Float32Array(batch * hidden);
  const y = empty('float32', [steps, 1, batch, hidden]);
  const sums = new Float64Array(gates);
  for (let t = 0; t < steps; t++) {
    for (let n = 0; n < batch; n++) {
      const xt = (t * batch + n) * size;
      const ht = n * hidden;
      for (let g = 0; g < gates; g++) sums[g] = b[g] + b[gates + g] + dot(w, g * size, x, xt, size) + dot(r, g * hidden, h, ht, hidden);
      for (let j = 0; j < hidden; j++) {
        const input = sigmoid(sums[j]);
        const output = sigmoid(sums[hidden + j]);
        const forget = sigmoid(sums[2 * hidden + j]);
        const cell = Math.tanh(sums[3 * hidden + j]);
        c[ht + j] = forget * c[ht + j] + input * cell;
        h[ht + j] = output * Math.tanh(c[ht + j]);
      }
    }
    y.data.set(h, t * batch * hidden);
  }
  return [y, tensor('float32', [1, batch, hidden], h), tensor('float32', [1, batch, hidden], c)];
}

const CAST_TYPES: Record<number, ElementType> = { 1: 'float32', 6: 'int64', 7: 'int64', 9: 'bool' };

export const OPERATORS: Record<string, Operator> = {
  Add: binary('same', (a, b) => a + b),
  Sub: binary('same', (a, b) => a - b),
  Mul: binary('same', (a, b) => a * b),
  Div: binary('same', (a, b) => a / b),
  Pow: binary('same', (a, b) => a ** b),
  Equal: binary('bool', (a, b) => (a === b ? 1 : 0)),
  Sqrt: unary(Math.sqrt),
  Log: unary(Math.log),
  Exp: unary(Math.exp),
  Neg: unary((a) => -a),
  Relu: unary((a) => (a > 0 ? a : 0)),
  Sigmoid: unary(sigmoid),
  Tanh: unary(Math.tanh),
  Identity: ([x]) => [need(x, 'input')],
  Shape: ([x], attributes) => {
    const dims = need(x, 'input').dims;
    const start = int(attributes, 'start', 0);
    const end = int(attributes, 'end', dims.length);
    const picked = dims.slice(start, end);
    return [tensor('int64', [picked.length], Float64Array.from(picked))];
  },
  Cast: ([x], attributes) => {
    const from = need(x, 'input');
    const to = CAST_TYPES[int(attributes, 'to', 1)];
    if (!to) throw new Error(`cannot cast to element type ${String(attributes.get('to'))}`);
    const out = empty(to, from.dims);
    for (let i = 0; i < from.data.length; i++) out.data[i] = to === 'bool' ? (from.data[i] !== 0 ? 1 : 0) : to === 'int64' ? Math.trunc(from.data[i]) : from.data[i];
    return [out];
  },
  ConstantOfShape: ([shape], attributes) => {
    const value = attributes.get('value') as Tensor | undefined;
    const out = empty(value?.type ?? 'float32', numbers(need(shape, 'shape')));
    out.data.fill(value ? value.data[0] : 0);
    return [out];
  },
  Squeeze: squeeze,
  Unsqueeze: unsqueeze,
  Reshape: reshape,
  Concat: concat,
  Gather: gather,
  Slice: slice,
  Pad: pad,
  Transpose: transpose,
  ReduceMean: reduceMean,
  Conv: conv,
  LSTM: lstm,
};
