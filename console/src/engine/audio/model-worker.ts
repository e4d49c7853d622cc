// Runs the speech model for the page in a worker of its own: reading the model and every frame
// of the speech monitor (a few milliseconds each) never hold up the page's key presses, its
// level meter or its requests. The page side is model-session.ts; the evaluator is in onnx/.
import type { ModelReply, ModelRequest, WireTensor } from './model-session';
import { ModelSession } from './onnx/session';
import { type Tensor, tensor } from './onnx/tensor';

interface WorkerScope {
  onmessage: ((event: MessageEvent<ModelRequest>) => void) | null;
  postMessage(message: ModelReply, transfer?: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;

const sessions = new Map<number, ModelSession>();

function fromWire(t: WireTensor): Tensor {
  switch (t.type) {
    case 'float32': return tensor('float32', t.dims, t.data instanceof Float32Array ? t.data : Float32Array.from(t.data as ArrayLike<number>));
    case 'int64': case 'int32': return tensor('int64', t.dims, Float64Array.from(t.data as ArrayLike<number | bigint>, Number));
    case 'bool': return tensor('bool', t.dims, Uint8Array.from(t.data as ArrayLike<number>));
    default: throw new Error(`tensors of ${t.type} are not supported`);
  }
}

function toWire(t: Tensor): WireTensor {
  // The page reads float outputs only; integer ones go back as the 64-bit integers the format has.
  if (t.type === 'int64') return { type: 'int64', data: BigInt64Array.from(t.data as Float64Array, (v) => BigInt(v)), dims: [...t.dims] };
  return { type: t.type, data: t.data as Float32Array | Uint8Array, dims: [...t.dims] };
}

function handle(request: ModelRequest): ModelReply {
  switch (request.type) {
    case 'create':
      sessions.set(request.session, new ModelSession(new Uint8Array(request.model)));
      return { id: request.id };
    case 'run': {
      const session = sessions.get(request.session);
      if (!session) throw new Error('the session was released');
      const feeds: Record<string, Tensor> = {};
      for (const [name, t] of Object.entries(request.feeds)) feeds[name] = fromWire(t);
      const outputs: Record<string, WireTensor> = {};
      for (const [name, t] of Object.entries(session.run(feeds))) outputs[name] = toWire(t);
      return { id: request.id, outputs };
    }
    case 'release':
      sessions.delete(request.session);
      return { id: request.id };
  }
}

scope.onmessage = (event) => {
  const request = event.data;
  let reply: ModelReply;
  try {
    reply = handle(request);
  } catch (error) {
    reply = { id: request.id, error: error instanceof Error ? error.message : String(error) };
  }
  scope.postMessage(reply);
};
