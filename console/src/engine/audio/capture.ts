/**
 * Where the microphone's samples leave the audio graph for the page.
 *
 * The capture runs as an AudioWorklet when the context has one: the processor copies every
 * render quantum into a chunk on the audio thread and posts each full chunk to the page, where
 * the messages queue until the page is free. A ScriptProcessor hands its chunks over through a
 * double buffer instead, so when the page's thread is late by more than a chunk (a busy machine,
 * a long layout) whole chunks are dropped or delivered twice, and the take the recogniser gets
 * is garbled. The ScriptProcessor stays as the fallback for contexts without worklets.
 */

export const CAPTURE_PROCESSOR = 'voxlet-capture';

/** The processor's source, loaded into the context's worklet scope through a Blob URL. */
export const CAPTURE_WORKLET_SOURCE = `
class VoxletCapture extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.size = options.processorOptions.chunkSamples;
    this.chunk = new Float32Array(this.size);
    this.fill = 0;
    this.stopped = false;
    this.port.onmessage = () => { this.stopped = true; };
  }
  process(inputs) {
    if (this.stopped) return false;
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    let at = 0;
    while (at < channel.length) {
      const n = Math.min(channel.length - at, this.size - this.fill);
      this.chunk.set(channel.subarray(at, at + n), this.fill);
      this.fill += n;
      at += n;
      if (this.fill === this.size) {
        this.port.postMessage(this.chunk, [this.chunk.buffer]);
        this.chunk = new Float32Array(this.size);
        this.fill = 0;
      }
    }
    return true;
  }
}
registerProcessor('${CAPTURE_PROCESSOR}', VoxletCapture);
`;

export interface CaptureTap {
  /** The node the source feeds; it is connected to the destination so that it keeps running. */
  readonly node: AudioNode;
  /** Stops delivering chunks; the context is closed by its owner. */
  detach(): void;
}

function loadWorklet(ctx: BaseAudioContext): Promise<void> {
  const url = URL.createObjectURL(new Blob([CAPTURE_WORKLET_SOURCE], { type: 'text/javascript' }));
  return ctx.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
}

function hasWorklet(ctx: BaseAudioContext): boolean {
  return 'audioWorklet' in ctx && ctx.audioWorklet != null && typeof AudioWorkletNode === 'function';
}

/**
 * A tap on `source` that calls `onChunk` with each `chunkSamples` of the first channel, in order
 * and without gaps; a worklet where the context has one and it loads, a ScriptProcessor otherwise.
 */
export async function createCaptureTap(
  ctx: AudioContext,
  source: AudioNode,
  chunkSamples: number,
  onChunk: (chunk: Float32Array) => void,
): Promise<CaptureTap> {
  if (hasWorklet(ctx)) {
    try {
      await loadWorklet(ctx);
      const node = new AudioWorkletNode(ctx, CAPTURE_PROCESSOR, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        processorOptions: { chunkSamples },
      });
      let attached = true;
      node.port.onmessage = (event: MessageEvent<Float32Array>) => { if (attached) onChunk(event.data); };
      source.connect(node);
      // The processor writes no samples, so its output stays silent.
      node.connect(ctx.destination);
      return {
        node,
        detach() {
          attached = false;
          node.port.onmessage = null;
          node.port.postMessage('stop');
          try { source.disconnect(node); } catch { /* already gone with its context */ }
        },
      };
    } catch {
      // A context whose worklet does not load still records through the fallback.
    }
  }
  const node = ctx.createScriptProcessor(chunkSamples, 1, 1);
  node.onaudioprocess = (event) => onChunk(event.inputBuffer.getChannelData(0).slice());
  source.connect(node);
  // The processor only runs while connected to the output; it writes no samples, so it stays silent.
  node.connect(ctx.destination);
  return {
    node,
    detach() { node.onaudioprocess = null; },
  };
}
