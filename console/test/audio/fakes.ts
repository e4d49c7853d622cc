// In-memory stand-ins for the browser's microphone, audio context and voice detector, so the
// engine's rules (takes, pre-roll, device changes, handsfree) run in Vitest.
import type { AudioEngineDeps, EngineState } from '../../src/engine/audio/types';
import type { VadDetectorOptions } from '../../src/engine/audio/vad';

export class FakeTrack extends EventTarget {
  readyState: 'live' | 'ended' = 'live';
  stop() { this.readyState = 'ended'; }
}

export class FakeStream {
  readonly track = new FakeTrack();
  constructor(readonly constraints: MediaStreamConstraints) {}
  getTracks() { return [this.track]; }
  getAudioTracks() { return [this.track]; }
}

export class FakeMedia extends EventTarget {
  calls: MediaStreamConstraints[] = [];
  streams: FakeStream[] = [];
  fail = false;
  /** When set, requests wait until `release()` is called. */
  hold = false;
  private waiting: (() => void)[] = [];
  devices: { kind: MediaDeviceKind; deviceId: string; groupId: string; label: string }[] = [
    { kind: 'audioinput', deviceId: 'default', groupId: 'g1', label: 'Built-in microphone' },
  ];

  async enumerateDevices() { return this.devices.map((d) => ({ ...d })); }

  /** A new input appears and the browser says so. */
  plugHeadset() {
    this.devices = [...this.devices, { kind: 'audioinput', deviceId: 'headset', groupId: 'g2', label: 'Headset' }];
    this.dispatchEvent(new Event('devicechange'));
  }

  async getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream> {
    this.calls.push(constraints);
    if (this.hold) await new Promise<void>((ok) => this.waiting.push(ok));
    if (this.fail) throw new DOMException('Permission denied', 'NotAllowedError');
    const stream = new FakeStream(constraints);
    this.streams.push(stream);
    return stream as unknown as MediaStream;
  }

  release() { this.waiting.splice(0).forEach((ok) => ok()); }
}

export class FakeContext {
  state: AudioContextState = 'running';
  sampleRate = 48000;
  destination = {};
  node = { connect() {}, onaudioprocess: null as ((e: unknown) => void) | null };
  bins = 0;
  createMediaStreamSource() { return { connect() {} }; }
  createScriptProcessor() { return this.node; }
  createAnalyser() {
    return {
      fftSize: 0, smoothingTimeConstant: 0, frequencyBinCount: 128, connect() {},
      getByteFrequencyData: (out: Uint8Array) => out.fill(this.bins),
    };
  }
  async resume() { this.state = 'running'; }
  async close() { this.state = 'closed'; }
  /** Delivers one 4096-sample buffer of a constant value to the chunk processor. */
  chunk(value: number, length = 4096) {
    const data = new Float32Array(length).fill(value);
    this.node.onaudioprocess?.({ inputBuffer: { getChannelData: () => data } });
  }
}

export interface FakeDetector {
  options: VadDetectorOptions;
  started: boolean;
  destroyed: boolean;
  stream?: MediaStream;
}

export function fakeWorld() {
  const media = new FakeMedia();
  const contexts: FakeContext[] = [];
  const detectors: FakeDetector[] = [];
  const world = {
    media, contexts, detectors,
    state: 'idle' as EngineState,
    now: 0,
    notices: [] as string[],
    errors: [] as string[],
    emits: [] as number[][],
    shown: 0,
    permission: Promise.resolve('granted') as Promise<PermissionState>,
    vadFails: null as Error | null,
    startFails: null as Error | null,
    frames: [] as (() => void)[],
  };
  const deps: AudioEngineDeps = {
    media: media as unknown as AudioEngineDeps['media'],
    createContext: () => {
      const ctx = new FakeContext();
      contexts.push(ctx);
      return ctx as unknown as AudioContext;
    },
    vad: async (options) => {
      if (world.vadFails) throw world.vadFails;
      const detector: FakeDetector = { options, started: false, destroyed: false };
      detectors.push(detector);
      return {
        start: async () => {
          if (world.startFails) throw world.startFails;
          detector.stream = await options.getStream();
          detector.started = true;
        },
        destroy: async () => {
          detector.destroyed = true;
          if (detector.stream) await options.releaseStream(detector.stream);
        },
      };
    },
    engineState: () => world.state,
    emit: (_event, payload) => world.emits.push(payload),
    banners: { notice: (t) => world.notices.push(t), error: (t) => world.errors.push(t) },
    showWindow: () => world.shown++,
    queryPermission: () => world.permission,
    now: () => world.now,
    requestFrame: (cb) => world.frames.push(cb),
    cancelFrame: () => { world.frames.length = 0; },
  };
  return { world, deps };
}
