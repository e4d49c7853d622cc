import { describe, expect, test } from 'vitest';
import { ModelWorker, sessionsInWorker, type ModelReply, type ModelRequest, type WorkerPort } from '../../src/engine/audio/model-session';

/** A worker stand-in that records what the page sent and answers when the test says so. */
class Port implements WorkerPort {
  onmessage: ((event: MessageEvent<ModelReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  sent: { message: ModelRequest; transfer: Transferable[] }[] = [];
  terminated = false;
  postMessage(message: ModelRequest, transfer: Transferable[]) { this.sent.push({ message, transfer }); }
  terminate() { this.terminated = true; }
  reply(reply: ModelReply) { this.onmessage?.({ data: reply } as MessageEvent<ModelReply>); }
  fail(message: string) { this.onerror?.({ message, preventDefault() {} } as ErrorEvent); }
}

function setup() {
  const ports: Port[] = [];
  const worker = new ModelWorker(() => { const port = new Port(); ports.push(port); return port; });
  return { worker, ports };
}

describe('ModelWorker', () => {
  test('answers each call with its own reply, in whatever order the worker sends them', async () => {
    const { worker, ports } = setup();
    const first = worker.call({ type: 'release', session: 1 });
    const second = worker.call({ type: 'release', session: 2 });
    expect(ports).toHaveLength(1);
    const [a, b] = ports[0].sent.map((s) => s.message.id);
    ports[0].reply({ id: b, outputs: {} });
    ports[0].reply({ id: a, error: 'no such session' });
    await expect(second).resolves.toEqual({ id: b, outputs: {} });
    await expect(first).rejects.toThrow('no such session');
  });

  test('a worker that fails rejects every waiting call, and the next call starts a new one', async () => {
    const { worker, ports } = setup();
    const waiting = [worker.call({ type: 'release', session: 1 }), worker.call({ type: 'release', session: 2 })];
    ports[0].fail('could not load the runtime');
    for (const call of waiting) await expect(call).rejects.toThrow('could not load the runtime');
    expect(ports[0].terminated).toBe(true);

    const again = worker.call({ type: 'release', session: 3 });
    expect(ports).toHaveLength(2);
    ports[1].reply({ id: ports[1].sent[0].message.id });
    await expect(again).resolves.toBeDefined();
    // A late answer from the failed worker reaches nobody.
    ports[0].reply({ id: ports[1].sent[0].message.id, error: 'late' });
  });
});

describe('sessionsInWorker', () => {
  const tensor = (type: string, data: unknown, dims: number[]) => ({ type, data, dims });

  test('moves the model to the worker, runs frames there and makes page tensors of the outputs', async () => {
    const { worker, ports } = setup();
    const create = sessionsInWorker(worker, tensor);
    const model = new Uint8Array([1, 2, 3]);
    const made = create(model);
    const { message, transfer } = ports[0].sent[0];
    expect(message).toMatchObject({ type: 'create' });
    if (message.type !== 'create') throw new Error('expected a create request');
    expect([...new Uint8Array(message.model)]).toEqual([1, 2, 3]);
    expect(transfer).toEqual([message.model]);
    ports[0].reply({ id: message.id });
    const session = await made;

    const frame = new Float32Array(1536).fill(0.25);
    const run = session.run({ input: tensor('float32', frame, [1, 1536]), sr: tensor('int64', BigInt64Array.from([16000n]), [1]) });
    const request = ports[0].sent[1].message;
    if (request.type !== 'run') throw new Error('expected a run request');
    expect(request.session).toBe(message.session);
    expect(request.feeds.input).toEqual({ type: 'float32', data: frame, dims: [1, 1536] });
    expect(request.feeds.sr.data).toEqual(BigInt64Array.from([16000n]));
    ports[0].reply({ id: request.id, outputs: { output: { type: 'float32', data: Float32Array.from([0.9]), dims: [1, 1] } } });
    expect(await run).toEqual({ output: tensor('float32', Float32Array.from([0.9]), [1, 1]) });

    const released = session.release();
    const release = ports[0].sent[2].message;
    expect(release).toMatchObject({ type: 'release', session: message.session });
    ports[0].reply({ id: release.id });
    await expect(released).resolves.toBeUndefined();
  });

  test('a model the worker cannot load fails the create, so the detector stays off', async () => {
    const { worker, ports } = setup();
    const made = sessionsInWorker(worker, tensor)(new ArrayBuffer(4));
    ports[0].reply({ id: ports[0].sent[0].message.id, error: 'failed to load the model' });
    await expect(made).rejects.toThrow('failed to load the model');
  });
});
