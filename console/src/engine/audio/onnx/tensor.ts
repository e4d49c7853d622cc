// The evaluator's tensors: a shape and a flat row-major array. 64-bit integers are held as
// doubles (shapes, indices and sample rates are far below 2^53); booleans as bytes.

export type ElementType = 'float32' | 'int64' | 'bool';

interface Storage {
  float32: Float32Array;
  int64: Float64Array;
  bool: Uint8Array;
}

export interface Tensor<T extends ElementType = ElementType> {
  readonly type: T;
  readonly dims: readonly number[];
  readonly data: Storage[T];
}

export function tensor<T extends ElementType>(type: T, dims: readonly number[], data: Storage[T]): Tensor<T> {
  if (data.length !== sizeOf(dims)) throw new Error(`a tensor of shape [${dims.join(', ')}] cannot hold ${data.length} values`);
  return { type, dims: [...dims], data };
}

/**
 * Arrays a finished run no longer needs, by element type and length. A session hands its run's
 * leftovers here and the next run takes them back, so a model run many times a second makes
 * almost no garbage (typed arrays live outside the script heap and are slow to be given back).
 */
export class ArrayPool {
  private readonly free = new Map<string, Storage[ElementType][]>();

  take<T extends ElementType>(type: T, size: number): Storage[T] | undefined {
    const reused = this.free.get(`${type}:${size}`)?.pop() as Storage[T] | undefined;
    reused?.fill(0);
    return reused;
  }

  give(type: ElementType, data: Storage[ElementType]): void {
    const key = `${type}:${data.length}`;
    const list = this.free.get(key);
    if (list) list.push(data);
    else this.free.set(key, [data]);
  }
}

let pool: ArrayPool | null = null;

/** Runs `body` with new tensors taken from `from` where it has arrays of the right size. */
export function withPool<R>(from: ArrayPool, body: () => R): R {
  const previous = pool;
  pool = from;
  try {
    return body();
  } finally {
    pool = previous;
  }
}

export function empty<T extends ElementType>(type: T, dims: readonly number[]): Tensor<T> {
  const size = sizeOf(dims);
  const data = pool?.take(type, size)
    ?? (type === 'float32' ? new Float32Array(size) : type === 'int64' ? new Float64Array(size) : new Uint8Array(size)) as Storage[T];
  return tensor(type, dims, data);
}

export function sizeOf(dims: readonly number[]): number {
  return dims.reduce((a, b) => a * b, 1);
}

/** Row-major strides: how far one step along each axis moves in the flat array. */
export function stridesOf(dims: readonly number[]): number[] {
  const strides = new Array<number>(dims.length);
  let step = 1;
  for (let axis = dims.length - 1; axis >= 0; axis--) {
    strides[axis] = step;
    step *= dims[axis];
  }
  return strides;
}

/** An axis as the operators give it, where −1 is the last. */
export function axisOf(axis: number, rank: number): number {
  const resolved = axis < 0 ? axis + rank : axis;
  if (resolved < 0 || resolved >= rank) throw new Error(`axis ${axis} is outside a tensor of rank ${rank}`);
  return resolved;
}

/** A tensor's values as plain numbers (shape inputs, indices, axes). */
export function numbers(t: Tensor): number[] {
  return Array.from(t.data as ArrayLike<number>);
}

/**
 * Visits every element of `dims` in row-major order, handing the callback the flat offsets the
 * same position has in each of the given strides (0 strides broadcast an axis).
 */
export function walk(dims: readonly number[], strides: readonly (readonly number[])[], visit: (out: number, offsets: number[]) => void): void {
  const size = sizeOf(dims);
  const rank = dims.length;
  const index = new Array<number>(rank).fill(0);
  const offsets = new Array<number>(strides.length).fill(0);
  for (let out = 0; out < size; out++) {
    visit(out, offsets);
    for (let axis = rank - 1; axis >= 0; axis--) {
      index[axis]++;
      for (let s = 0; s < strides.length; s++) offsets[s] += strides[s][axis];
      if (index[axis] < dims[axis]) break;
      for (let s = 0; s < strides.length; s++) offsets[s] -= strides[s][axis] * dims[axis];
      index[axis] = 0;
    }
  }
}

/**
 * Fills `out` in row-major order over `dims` from `source`, starting at `base` and moving by
 * `strides` along each axis: the core of slicing and transposing, with the last axis as a plain loop.
 */
export function copyStrided(source: ArrayLike<number>, base: number, dims: readonly number[], strides: readonly number[], out: { [i: number]: number; length: number }): void {
  const rank = dims.length;
  if (rank === 0) {
    if (out.length > 0) out[0] = source[base];
    return;
  }
  const last = rank - 1;
  const run = dims[last];
  const step = strides[last];
  const rows = out.length / Math.max(run, 1);
  const index = new Array<number>(rank).fill(0);
  let from = base;
  for (let row = 0, at = 0; row < rows && run > 0; row++) {
    for (let i = 0, p = from; i < run; i++, p += step) out[at++] = source[p];
    for (let axis = last - 1; axis >= 0; axis--) {
      from += strides[axis];
      if (++index[axis] < dims[axis]) break;
      from -= strides[axis] * dims[axis];
      index[axis] = 0;
    }
  }
}
