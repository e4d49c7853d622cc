// The microphone and its graph: one raw mono stream for push-to-talk, opened once and shared by
// callers that arrive together; its audio context, analyser and capture of 4096-sample chunks;
// and the device-change handler, which reopens the stream (once the engine is idle) when the
// inputs change or a track ends.
import { signal } from '@preact/signals';
import { createCaptureTap, type CaptureTap } from './capture';
import type { AudioEngineDeps } from './types';

const CHUNK_SAMPLES = 4096;
const DEVICE_DEBOUNCE_MS = 900;

/** The push-to-talk stream is left raw: the speech models want the unprocessed signal. */
const RAW_AUDIO: MediaTrackConstraints = {
  channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false,
};

export interface Graph {
  ctx: AudioContext;
  stream: MediaStream;
  source: MediaStreamAudioSourceNode;
  analyser: AnalyserNode;
  bins: Uint8Array<ArrayBuffer>;
  /** Set once the capture delivers chunks; `ready` settles then. */
  tap: CaptureTap | null;
  ready: Promise<void>;
}

export type MicrophoneDeps = Pick<AudioEngineDeps, 'media' | 'createContext' | 'engineState' | 'microphoneId'>;

export interface MicrophoneHooks {
  onChunk(chunk: Float32Array): void;
  /** A new graph at this rate: what was captured before belongs to the old one. */
  onGraph(sampleRate: number): void;
  /** A new stream replaced the old one: whatever listened to the old one hears nothing now. */
  onStream(): void;
  /** After a device change, once the engine is idle: the microphone was reopened, or not. */
  onReopened(ok: boolean): Promise<void>;
}

function hasLiveTrack(s: MediaStream): boolean {
  return s.getTracks().some((t) => t.readyState === 'live');
}

export class Microphone {
  /** Set when the microphone cannot be opened, cleared when it opens. */
  readonly blocked = signal(false);
  private m_stream: MediaStream | null = null;
  private m_opening: Promise<MediaStream | null> | null = null;
  private m_graph: Graph | null = null;
  private m_deviceTimer: ReturnType<typeof setTimeout> | null = null;
  private m_disposed = false;
  // The audio inputs as last seen. WebKit announces a device change while a granted permission
  // reveals the device list, although no device changed; comparing with the list taken once
  // the microphone is open keeps that from reopening it with a notice at every start.
  private m_knownInputs: string | null = null;
  private m_snapshot: Promise<void> = Promise.resolve();
  private readonly onTrackEnded = () => this.scheduleDeviceCheck();
  private readonly onDeviceChange = () => { void this.deviceChanged(); };

  constructor(private readonly m_deps: MicrophoneDeps, private readonly m_hooks: MicrophoneHooks) {
    this.takeSnapshot();
    m_deps.media.addEventListener('devicechange', this.onDeviceChange);
  }

  get graph(): Graph | null { return this.m_graph; }

  hasGraph(): boolean { return this.m_graph !== null && this.m_graph.ctx.state !== 'closed'; }

  /** The graph's sample rate, or 48000 when there is no graph. */
  sampleRate(): number { return this.m_graph?.ctx.sampleRate ?? 48000; }

  /** Resumes a suspended audio context and waits for it; failures are ignored. */
  async resume(): Promise<void> {
    if (this.m_graph?.ctx.state === 'suspended') await this.m_graph.ctx.resume().catch(() => {});
  }

  /** The open stream, opening it (and building the graph) when needed; null when it cannot be had. */
  ensure(): Promise<MediaStream | null> {
    const stream = this.m_stream;
    if (stream && hasLiveTrack(stream)) {
      try {
        return this.buildGraph(stream).then(() => stream, () => null);
      } catch {
        return Promise.resolve(null);
      }
    }
    // Callers that arrive while a request is pending share it, so the device is never opened twice.
    this.m_opening ??= this.open().finally(() => { this.m_opening = null; });
    return this.m_opening;
  }

  /** Another input was chosen: it is opened in place of this one once the engine is idle. */
  switchInput(): void {
    this.scheduleDeviceCheck();
  }

  /** The audio inputs the page can list, with their names once the microphone was granted. */
  async inputs(): Promise<{ id: string; label: string }[]> {
    try {
      return (await this.m_deps.media.enumerateDevices())
        .filter((d) => d.kind === 'audioinput' && d.deviceId !== '')
        .map((d) => ({ id: d.deviceId, label: d.label }));
    } catch {
      return [];
    }
  }

  /** The page is going away: no more device checks. `close` then lets go of the device. */
  beginDispose(): void {
    this.m_disposed = true;
    this.m_deps.media.removeEventListener('devicechange', this.onDeviceChange);
    if (this.m_deviceTimer !== null) clearTimeout(this.m_deviceTimer);
    this.m_deviceTimer = null;
  }

  async close(): Promise<void> {
    const last = this.m_graph;
    this.m_graph = null;
    if (last) await this.closeGraph(last);
    if (this.m_stream) this.stopTracks(this.m_stream);
    this.m_stream = null;
  }

  private stopTracks(s: MediaStream): void {
    for (const track of s.getTracks()) {
      track.removeEventListener('ended', this.onTrackEnded);
      track.stop();
    }
  }

  private async open(): Promise<MediaStream | null> {
    if (this.m_stream) this.stopTracks(this.m_stream);
    this.m_stream = null;
    let fresh: MediaStream;
    try {
      // The chosen input is asked for, not demanded: once it is gone the default one answers.
      const chosen = this.m_deps.microphoneId?.() ?? '';
      fresh = await this.m_deps.media.getUserMedia({ audio: chosen === '' ? RAW_AUDIO : { ...RAW_AUDIO, deviceId: chosen } });
    } catch {
      this.blocked.value = true;
      return null;
    }
    if (this.m_disposed) {
      this.stopTracks(fresh);
      return null;
    }
    for (const track of fresh.getTracks()) track.addEventListener('ended', this.onTrackEnded);
    this.m_stream = fresh;
    this.m_hooks.onStream();
    try {
      await this.buildGraph(fresh);
    } catch {
      // A stream without a usable graph is as good as none: give it back rather than hold it open.
      this.stopTracks(fresh);
      this.m_stream = null;
      this.blocked.value = true;
      return null;
    }
    this.blocked.value = false;
    this.takeSnapshot();
    return fresh;
  }

  private closeGraph(g: Graph): Promise<void> {
    g.tap?.detach();
    g.tap = null;
    return g.ctx.close().catch(() => {});
  }

  /** The graph for `s`, made once per stream; settles when its capture delivers chunks. */
  private buildGraph(s: MediaStream): Promise<void> {
    const current = this.m_graph;
    if (current && current.stream === s && current.ctx.state !== 'closed') return current.ready;
    if (current) void this.closeGraph(current);
    const ctx = this.m_deps.createContext();
    const source = ctx.createMediaStreamSource(s);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.8;
    source.connect(analyser);
    this.m_hooks.onGraph(ctx.sampleRate);
    const built: Graph = {
      ctx, stream: s, source, analyser, bins: new Uint8Array(analyser.frequencyBinCount), tap: null, ready: Promise.resolve(),
    };
    built.ready = createCaptureTap(ctx, source, CHUNK_SAMPLES, (chunk) => { if (this.m_graph === built) this.m_hooks.onChunk(chunk); })
      .then((tap) => {
        // A graph replaced or closed while its capture was loading keeps nothing running.
        if (this.m_graph !== built || ctx.state === 'closed') { tap.detach(); return; }
        built.tap = tap;
      }, (error: unknown) => {
        if (this.m_graph === built) this.m_graph = null;
        void ctx.close().catch(() => {});
        throw error;
      });
    this.m_graph = built;
    ctx.resume().catch(() => {});
    return built.ready;
  }

  private async audioInputs(): Promise<string | null> {
    try {
      const inputs = (await this.m_deps.media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
      return JSON.stringify(inputs.map((d) => [d.deviceId, d.groupId, d.label]));
    } catch {
      return null;
    }
  }

  private takeSnapshot(): void {
    this.m_snapshot = this.audioInputs().then((inputs) => { this.m_knownInputs = inputs; });
  }

  private async deviceChanged(): Promise<void> {
    // A notification that arrives while the microphone opens is compared with the list after it.
    await this.m_opening;
    await this.m_snapshot;
    const inputs = await this.audioInputs();
    const before = this.m_knownInputs;
    this.m_knownInputs = inputs;
    if (inputs !== null && inputs === before) return;
    this.scheduleDeviceCheck();
  }

  private scheduleDeviceCheck(): void {
    if (this.m_disposed) return;
    if (this.m_deviceTimer !== null) clearTimeout(this.m_deviceTimer);
    this.m_deviceTimer = setTimeout(() => { void this.deviceCheck(); }, DEVICE_DEBOUNCE_MS);
  }

  private async deviceCheck(): Promise<void> {
    this.m_deviceTimer = null;
    if (this.m_disposed) return;
    if (this.m_deps.engineState() !== 'idle') {
      this.m_deviceTimer = setTimeout(() => { void this.deviceCheck(); }, DEVICE_DEBOUNCE_MS);
      return;
    }
    if (this.m_stream) this.stopTracks(this.m_stream);
    this.m_stream = null;
    const s = await this.ensure();
    if (this.m_disposed) return;
    await this.m_hooks.onReopened(s !== null);
  }
}
