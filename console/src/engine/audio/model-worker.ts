// Runs neural-network sessions for the page in a worker of its own. Starting the runtime
// (compiling its WebAssembly, preparing the model) takes over a second of CPU, and every frame of
// the speech monitor a few milliseconds more; here neither holds up the page's key presses, its
// level meter or its requests. The page side is model-session.ts.
import * as ort from 'onnxruntime-web/wasm';
import type { ModelReply, ModelRequest, WireTensor } from './model-session';

interface WorkerScope {
  onmessage: ((event: MessageEvent<ModelRequest>) => void) | null;
  postMessage(message: ModelReply, transfer?: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;

const sessions = new Map<number, ort.InferenceSession>();

function toWire(tensor: ort.Tensor): WireTensor {
  return { type: tensor.type, data: tensor.data as WireTensor['data'], dims: [...tensor.dims] };
}

async function handle(request: ModelRequest): Promise<ModelReply> {
  switch (request.type) {
    case 'create': {
      ort.env.logLevel = 'error';
      ort.env.wasm.wasmPaths = request.runtimeBase;
      // A worker already keeps the page free; the runtime's own threads would need cross-origin isolation.
      ort.env.wasm.numThreads = 1;
      ort.env.wasm.proxy = false;
      sessions.set(request.session, await ort.InferenceSession.create(new Uint8Array(request.model)));
      return { id: request.id };
    }
    case 'run': {
      const session = sessions.get(request.session);
      if (!session) throw new Error('the session was released');
      const feeds: Record<string, ort.Tensor> = {};
      for (const [name, t] of Object.entries(request.feeds)) feeds[name] = new ort.Tensor(t.type as 'float32', t.data as Float32Array, t.dims);
      const results = await session.run(feeds);
      const outputs: Record<string, WireTensor> = {};
      for (const [name, tensor] of Object.entries(results)) outputs[name] = toWire(tensor);
      return { id: request.id, outputs };
    }
    case 'release': {
      const session = sessions.get(request.session);
      sessions.delete(request.session);
      await session?.release();
      return { id: request.id };
    }
  }
}

scope.onmessage = (event) => {
  const request = event.data;
  handle(request).then(
    (reply) => scope.postMessage(reply),
    (error: unknown) => scope.postMessage({ id: request.id, error: error instanceof Error ? error.message : String(error) }),
  );
};
