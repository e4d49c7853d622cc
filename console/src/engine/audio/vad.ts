// The Silero VAD ("legacy" model, 1536-sample frames at 16 kHz) behind a small interface, so the
// engine can be built with another detector in tests and the library stays in one place.

export interface VadDetectorOptions {
  /** The stream the detector listens to; called once when it starts. */
  getStream: () => Promise<MediaStream>;
  /** Called when the detector is destroyed: the shared stream is kept, a private one is stopped. */
  releaseStream: (stream: MediaStream) => Promise<void>;
  audioContext: AudioContext;
  onFrame: (probability: number, frame: Float32Array) => void;
  /** Utterance segmentation, used by the handsfree detector only. */
  onSpeechStart?: () => void;
  onSpeechEnd?: (samples: Float32Array) => void;
  /** An utterance under the minimum of speech frames was dropped after its speech start. */
  onSpeechDropped?: () => void;
}

export interface VadDetector {
  start(): Promise<void>;
  destroy(): Promise<void>;
}

export type VadFactory = (options: VadDetectorOptions) => Promise<VadDetector>;

/**
 * Segmentation in milliseconds; at 96 ms a frame these are 14 frames to end an utterance,
 * 4 speech frames to keep it and 8 frames of padding before it.
 */
const SEGMENTATION = {
  positiveSpeechThreshold: 0.3,
  negativeSpeechThreshold: 0.25,
  redemptionMs: 1400,
  minSpeechMs: 400,
  preSpeechPadMs: 800,
  submitUserSpeechOnPause: false,
};

/** Frames of audio before the first speech frame that an utterance begins with. */
export const PRE_SPEECH_PAD_FRAMES = Math.floor(SEGMENTATION.preSpeechPadMs / 96);

/** `assetBase` is the absolute URL of the folder holding the model and the worklet. */
export function createSileroVad(assetBase: string): VadFactory {
  const base = assetBase.endsWith('/') ? assetBase : assetBase + '/';
  return async (options) => {
    // Loaded on first use: only the console page needs the library. Its import of the neural-network
    // runtime is served by our own evaluator (onnx/runtime.ts; see vite-plugins/vad-files.ts).
    const { MicVAD } = await import('@ricky0123/vad-web/dist/real-time-vad');
    const vad = await MicVAD.new({
      model: 'legacy',
      baseAssetPath: base,
      startOnLoad: false,
      // The worklet frames audio off the page's loop; engines without one fall back to a script processor.
      processorType: 'auto',
      audioContext: options.audioContext,
      getStream: options.getStream,
      pauseStream: options.releaseStream,
      // The detector is never paused and resumed; a resume would only hand back the same stream.
      resumeStream: async (stream) => stream,
      ...SEGMENTATION,
      onFrameProcessed: (probabilities, frame) => options.onFrame(probabilities.isSpeech, frame),
      onSpeechStart: () => options.onSpeechStart?.(),
      onSpeechEnd: (audio) => options.onSpeechEnd?.(audio),
      onVADMisfire: () => options.onSpeechDropped?.(),
    });
    return {
      start: () => vad.start(),
      destroy: async () => {
        try {
          await vad.destroy();
        } catch {
          // A detector that never finished starting has nothing left to release.
        }
      },
    };
  };
}
