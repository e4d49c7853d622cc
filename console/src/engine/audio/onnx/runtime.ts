// What the speech detector library takes from the ONNX runtime's script (its tensor type, its
// session factory and its settings), served by our evaluator. The page builds point the library's
// import of the runtime here (vite-plugins/vad-files.ts), so neither the runtime's script nor its
// WebAssembly is shipped or loaded: the model runs on the page, in a few milliseconds a frame.
import { ModelSession } from './session';
import { type Tensor as Own, tensor } from './tensor';

type TensorData = Float32Array | BigInt64Array | Float64Array | Uint8Array;

/** Settings the library writes (the log level, the WebAssembly folder); nothing reads them. */
export const env: { logLevel: string; wasm: Record<string, unknown> } = { logLevel: 'warning', wasm: {} };

export class Tensor {
  readonly data: TensorData;
  readonly dims: readonly number[];

  /** As the runtime's: typed or plain values, and the shape (a flat list when left out). */
  constructor(readonly type: string, data: TensorData | readonly number[] | readonly bigint[], dims?: readonly number[]) {
    if (ArrayBuffer.isView(data)) this.data = data;
    else if (type === 'int64') this.data = BigInt64Array.from(data as readonly (number | bigint)[], (v) => BigInt(v));
    else if (type === 'float32') this.data = Float32Array.from(data as readonly number[]);
    else throw new Error(`tensors of ${type} are not supported`);
    this.dims = [...(dims ?? [this.data.length])];
  }

  dispose(): void {}
}

function own(t: Tensor): Own {
  switch (t.type) {
    case 'float32':
      return tensor('float32', t.dims, t.data instanceof Float32Array ? t.data : Float32Array.from(t.data as ArrayLike<number>));
    case 'int64':
      return tensor('int64', t.dims, Float64Array.from(t.data as ArrayLike<number | bigint>, Number));
    default:
      throw new Error(`tensors of ${t.type} are not supported`);
  }
}

function theirs(t: Own): Tensor {
  if (t.type === 'int64') return new Tensor('int64', BigInt64Array.from(t.data as Float64Array, (v) => BigInt(v)), t.dims);
  return new Tensor(t.type, t.data as Float32Array | Uint8Array, t.dims);
}

export interface Session {
  run(feeds: Record<string, Tensor>): Promise<Record<string, Tensor>>;
  release(): Promise<void>;
}

export const InferenceSession = {
  /** Reads the model; rejects when it cannot be read or uses what the evaluator does not support. */
  async create(model: ArrayBuffer | Uint8Array): Promise<Session> {
    const session = new ModelSession(model instanceof Uint8Array ? model : new Uint8Array(model));
    return {
      async run(feeds) {
        const inputs: Record<string, Own> = {};
        for (const [name, t] of Object.entries(feeds)) inputs[name] = own(t);
        const outputs: Record<string, Tensor> = {};
        for (const [name, t] of Object.entries(session.run(inputs))) outputs[name] = theirs(t);
        return outputs;
      },
      async release() {},
    };
  },
};
