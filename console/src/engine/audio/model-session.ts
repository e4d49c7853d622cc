// The page's side of model-worker.ts: neural-network sessions that live in the worker, behind
// the part of the runtime's session interface the speech detector uses (run and release).

/** A tensor as it crosses to the worker and back: its element type, its values and its shape. */
export interface WireTensor {
  type: string;
  data: Float32Array | Int32Array | BigInt64Array | Uint8Array;
  dims: number[];
}

export type ModelRequest =
  | { id: number; type: 'create'; session: number; model: ArrayBuffer }
  | { id: number; type: 'run'; session: number; feeds: Record<string, WireTensor> }
  | { id: number; type: 'release'; session: number };

export interface ModelReply {
  id: number;
  error?: string;
  outputs?: Record<string, WireTensor>;
}

/** What the worker needs from the page's `Worker`; tests hand in a stand-in. */
export interface WorkerPort {
  onmessage: ((event: MessageEvent<ModelReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: ModelRequest, transfer: Transferable[]): void;
  terminate(): void;
}

/** A request before the worker's call numbers it (each kind of request on its own). */
type Unnumbered<T> = T extends unknown ? Omit<T, 'id'> : never;

/** One worker for the page, started on the first request; a worker that failed is replaced by the next request. */
export class ModelWorker {
  private port: WorkerPort | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (reply: ModelReply) => void; reject: (error: Error) => void }>();

  constructor(private readonly start: () => WorkerPort) {}

  call(request: Unnumbered<ModelRequest>, transfer: Transferable[] = []): Promise<ModelReply> {
    const port = this.ensurePort();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      port.postMessage({ ...request, id } as ModelRequest, transfer);
    });
  }

  private ensurePort(): WorkerPort {
    if (this.port) return this.port;
    const port = this.start();
    port.onmessage = (event) => {
      const reply = event.data;
      const waiting = this.pending.get(reply.id);
      if (!waiting) return;
      this.pending.delete(reply.id);
      if (reply.error !== undefined) waiting.reject(new Error(reply.error));
      else waiting.resolve(reply);
    };
    port.onerror = (event) => {
      // A worker that cannot load or crashed answers nothing more: every waiting call fails now.
      event.preventDefault?.();
      port.terminate();
      if (this.port === port) this.port = null;
      const failed = [...this.pending.values()];
      this.pending.clear();
      for (const waiting of failed) waiting.reject(new Error(event.message || 'the model worker failed'));
    };
    this.port = port;
    return port;
  }
}

/** The slice of a runtime tensor the sessions read and make. */
export interface TensorLike {
  readonly type: string;
  readonly data: unknown;
  readonly dims: readonly number[];
}

export interface WorkerSession<T extends TensorLike> {
  run(feeds: Record<string, T>): Promise<Record<string, T>>;
  release(): Promise<void>;
}

let sessionCount = 0;

/**
 * A stand-in for the runtime's `InferenceSession.create`: the model goes to the worker, which
 * makes the session there; `makeTensor` turns the worker's outputs into the page's tensors.
 */
export function sessionsInWorker<T extends TensorLike>(
  worker: ModelWorker,
  makeTensor: (type: string, data: WireTensor['data'], dims: number[]) => T,
): (model: ArrayBuffer | Uint8Array) => Promise<WorkerSession<T>> {
  return async (model) => {
    const session = ++sessionCount;
    // The page keeps no copy: the bytes move to the worker.
    const bytes = model instanceof ArrayBuffer ? model : (model.slice().buffer as ArrayBuffer);
    await worker.call({ type: 'create', session, model: bytes }, [bytes]);
    return {
      async run(feeds) {
        const wire: Record<string, WireTensor> = {};
        for (const [name, t] of Object.entries(feeds)) wire[name] = { type: t.type, data: t.data as WireTensor['data'], dims: [...t.dims] };
        const reply = await worker.call({ type: 'run', session, feeds: wire });
        const outputs: Record<string, T> = {};
        for (const [name, t] of Object.entries(reply.outputs ?? {})) outputs[name] = makeTensor(t.type, t.data, t.dims);
        return outputs;
      },
      async release() {
        await worker.call({ type: 'release', session });
      },
    };
  };
}
