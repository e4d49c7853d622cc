// The handsfree detector: a second voice-activity detector on its own processed stream, with
// the detector's own utterance segmentation. One at a time: a start stops the one before it.
import { voiceLevel } from './level';
import type { AudioEngineDeps, HandsfreeCallbacks, HandsfreeDetector } from './types';
import { PRE_SPEECH_PAD_FRAMES, type VadDetector } from './vad';

/** The handsfree detector listens all the time, so it gets the platform's clean-up. */
const PROCESSED_AUDIO: MediaTrackConstraints = {
  channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true,
};

export type HandsfreeDeps = Pick<AudioEngineDeps, 'media' | 'createContext' | 'vad' | 'microphoneId'>;

function stopTracks(s: MediaStream): void {
  for (const track of s.getTracks()) track.stop();
}

export class Handsfree {
  private m_current: HandsfreeDetector | null = null;
  // Starts run one after another, each stopping the detector before it: two
  // starts that overlap would otherwise both open a stream and both be heard.
  private m_starts: Promise<unknown> = Promise.resolve();
  private m_disposed = false;

  constructor(private readonly m_deps: HandsfreeDeps) {}

  /** Creates the detector (stopping a previous one); rejects with the failure. */
  start(callbacks: HandsfreeCallbacks): Promise<HandsfreeDetector> {
    const started = this.m_starts.then(() => this.create(callbacks));
    this.m_starts = started.catch(() => {});
    return started;
  }

  /** The page is going away: the detector stops, and a start still on its way stops what it made. */
  async dispose(): Promise<void> {
    this.m_disposed = true;
    await this.m_current?.stop();
  }

  private async create(callbacks: HandsfreeCallbacks): Promise<HandsfreeDetector> {
    await this.m_current?.stop();
    this.m_current = null;
    if (this.m_disposed) throw new Error('the page is closing');
    const ctx = this.m_deps.createContext();
    let own: MediaStream | null = null;
    let detector: VadDetector | null = null;
    const release = async () => {
      if (own) stopTracks(own);
      own = null;
      await ctx.close().catch(() => {});
    };
    // The frames before a speech start that the detector puts at the head of the utterance,
    // mirrored here so the utterance can be streamed from its start.
    let pad: Float32Array[] = [];
    let speaking = false;
    const heard = (frame: Float32Array) => {
      if (speaking) { callbacks.onSpeechAudio?.(frame); return; }
      pad.push(frame);
      if (pad.length > PRE_SPEECH_PAD_FRAMES + 1) pad.shift();
    };
    const over = () => { speaking = false; pad = []; };
    try {
      detector = await this.m_deps.vad({
        getStream: async () => {
          // The input the user chose, asked for as push-to-talk asks for it.
          const chosen = this.m_deps.microphoneId?.() ?? '';
          own = await this.m_deps.media.getUserMedia({ audio: chosen === '' ? PROCESSED_AUDIO : { ...PROCESSED_AUDIO, deviceId: chosen } });
          return own;
        },
        releaseStream: async (s) => stopTracks(s),
        audioContext: ctx,
        onFrame: (_probability, frame) => {
          callbacks.onFrame(voiceLevel(frame));
          heard(frame);
        },
        onSpeechStart: () => {
          speaking = true;
          callbacks.onSpeechStart();
          for (const frame of pad) callbacks.onSpeechAudio?.(frame);
          pad = [];
        },
        onSpeechEnd: (samples) => { over(); callbacks.onSpeechEnd(samples); },
        onSpeechDropped: () => { over(); callbacks.onSpeechDropped(); },
      });
      await detector.start();
      await ctx.resume().catch(() => {});
    } catch (error) {
      await detector?.destroy();
      await release();
      throw error;
    }
    const created = detector;
    const handle: HandsfreeDetector = {
      stop: async () => {
        if (this.m_current === handle) this.m_current = null;
        await created.destroy();
        await release();
      },
    };
    this.m_current = handle;
    if (this.m_disposed) {
      await handle.stop();
      throw new Error('the page is closing');
    }
    return handle;
  }
}
