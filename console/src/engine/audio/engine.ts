import { signal } from '@preact/signals';
import { AUDIO_MESSAGES as MESSAGES } from '../../texts/dictation';
import type { AudioEngine, AudioEngineDeps, HandsfreeCallbacks, HandsfreeDetector, Take } from './types';
import { PRE_SPEECH_PAD_FRAMES, type VadDetector } from './vad';
import { PreRoll } from './preroll';
import { TakeRecorder } from './take';
import { createCaptureTap, type CaptureTap } from './capture';
import { SpectrumMeter, roundBands } from './spectrum';
import { voiceLevel } from './level';

const CHUNK_SAMPLES = 4096;
const DEVICE_DEBOUNCE_MS = 900;
const PRE_ROLL_WINDOW_MS = 1200;
const VOICED = 0.5;

/** The push-to-talk stream is left raw: the speech models want the unprocessed signal. */
const RAW_AUDIO: MediaTrackConstraints = {
  channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false,
};
/** The handsfree detector listens all the time, so it gets the platform's clean-up. */
const PROCESSED_AUDIO: MediaTrackConstraints = {
  channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true,
};

interface Graph {
  ctx: AudioContext;
  stream: MediaStream;
  source: MediaStreamAudioSourceNode;
  analyser: AnalyserNode;
  bins: Uint8Array<ArrayBuffer>;
  /** Set once the capture delivers chunks; `ready` settles then. */
  tap: CaptureTap | null;
  ready: Promise<void>;
}

export function createAudioEngine(deps: AudioEngineDeps): AudioEngine {
  const blocked = signal(false);
  const level = signal(0);
  const monitorRunning = signal(false);
  const speechProbability = signal(0);
  const lastVoicedAt = signal(-Infinity);
  const voicedFrames = signal(0);
  const spectrum = signal<readonly number[]>(new Array(12).fill(0));

  let stream: MediaStream | null = null;
  let opening: Promise<MediaStream | null> | null = null;
  let graph: Graph | null = null;
  let preRoll = new PreRoll(48000);
  let take: TakeRecorder | null = null;
  // Whether the monitor has been running since the latest take started: only then does the
  // voiced-frame count speak for the whole take. A monitor that becomes ready mid-take (its
  // model still loading at the press) has heard only the end of it.
  let takeMonitored = false;
  let monitor: VadDetector | null = null;
  let monitorGeneration = 0;
  let handsfree: HandsfreeDetector | null = null;
  let deviceTimer: ReturnType<typeof setTimeout> | null = null;
  let frameId: number | null = null;
  let frameCount = 0;
  let disposed = false;
  const meter = new SpectrumMeter();

  const onTrackEnded = () => scheduleDeviceCheck();

  // The audio inputs as last seen. WebKit announces a device change while a granted permission
  // reveals the device list, although no device changed; comparing with the list taken once
  // the microphone is open keeps that from reopening it with a notice at every start.
  let knownInputs: string | null = null;
  let snapshot: Promise<void> = Promise.resolve();

  async function audioInputs(): Promise<string | null> {
    try {
      const inputs = (await deps.media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
      return JSON.stringify(inputs.map((d) => [d.deviceId, d.groupId, d.label]));
    } catch {
      return null;
    }
  }

  function takeSnapshot() {
    snapshot = audioInputs().then((inputs) => { knownInputs = inputs; });
  }

  async function onDeviceChange() {
    // A notification that arrives while the microphone opens is compared with the list after it.
    await opening;
    await snapshot;
    const inputs = await audioInputs();
    const before = knownInputs;
    knownInputs = inputs;
    if (inputs !== null && inputs === before) return;
    scheduleDeviceCheck();
  }

  function stopTracks(s: MediaStream) {
    for (const track of s.getTracks()) {
      track.removeEventListener('ended', onTrackEnded);
      track.stop();
    }
  }

  function onChunk(chunk: Float32Array) {
    preRoll.push(chunk);
    level.value = voiceLevel(chunk);
    take?.push(chunk);
  }

  function closeGraph(g: Graph): Promise<void> {
    g.tap?.detach();
    g.tap = null;
    return g.ctx.close().catch(() => {});
  }

  /** The graph for `s`, made once per stream; settles when its capture delivers chunks. */
  function buildGraph(s: MediaStream): Promise<void> {
    if (graph && graph.stream === s && graph.ctx.state !== 'closed') return graph.ready;
    if (graph) void closeGraph(graph);
    const ctx = deps.createContext();
    const source = ctx.createMediaStreamSource(s);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.8;
    source.connect(analyser);
    preRoll = new PreRoll(ctx.sampleRate);
    const built: Graph = {
      ctx, stream: s, source, analyser, bins: new Uint8Array(analyser.frequencyBinCount), tap: null, ready: Promise.resolve(),
    };
    built.ready = createCaptureTap(ctx, source, CHUNK_SAMPLES, (chunk) => { if (graph === built) onChunk(chunk); })
      .then((tap) => {
        // A graph replaced or closed while its capture was loading keeps nothing running.
        if (graph !== built || ctx.state === 'closed') { tap.detach(); return; }
        built.tap = tap;
      }, (error: unknown) => {
        if (graph === built) graph = null;
        void ctx.close().catch(() => {});
        throw error;
      });
    graph = built;
    ctx.resume().catch(() => {});
    return built.ready;
  }

  function hasLiveTrack(s: MediaStream) {
    return s.getTracks().some((t) => t.readyState === 'live');
  }

  async function openMicrophone(): Promise<MediaStream | null> {
    if (stream) stopTracks(stream);
    stream = null;
    let fresh: MediaStream;
    try {
      fresh = await deps.media.getUserMedia({ audio: RAW_AUDIO });
    } catch {
      blocked.value = true;
      return null;
    }
    if (disposed) {
      stopTracks(fresh);
      return null;
    }
    for (const track of fresh.getTracks()) track.addEventListener('ended', onTrackEnded);
    stream = fresh;
    // A monitor still attached to the old stream hears nothing any more; leaving it marked as
    // running would reject every take for want of voiced frames until it is restarted.
    if (monitor) void destroyMonitor();
    try {
      await buildGraph(fresh);
    } catch {
      // A stream without a usable graph is as good as none: give it back rather than hold it open.
      stopTracks(fresh);
      stream = null;
      blocked.value = true;
      return null;
    }
    blocked.value = false;
    takeSnapshot();
    return fresh;
  }

  function ensureMicrophone(): Promise<MediaStream | null> {
    if (stream && hasLiveTrack(stream)) {
      const s = stream;
      try {
        return buildGraph(s).then(() => s, () => null);
      } catch {
        return Promise.resolve(null);
      }
    }
    // Callers that arrive while a request is pending share it, so the device is never opened twice.
    opening ??= openMicrophone().finally(() => { opening = null; });
    return opening;
  }

  // Teardowns run one after another, and a new monitor waits for them: releasing one model
  // while the runtime creates the next is not something to rely on.
  let teardown: Promise<void> = Promise.resolve();

  function destroyMonitor(): Promise<void> {
    monitorGeneration++;
    monitorRunning.value = false;
    takeMonitored = false;
    const old = monitor;
    monitor = null;
    if (old) teardown = teardown.then(() => old.destroy()).catch(() => {});
    return teardown;
  }

  async function startSpeechMonitor(): Promise<void> {
    await destroyMonitor();
    const generation = monitorGeneration;
    try {
      const s = await ensureMicrophone();
      if (!s || !graph) throw new Error('no microphone');
      const detector = await deps.vad({
        getStream: async () => s,
        // The monitor shares the push-to-talk stream; it must never stop its tracks.
        releaseStream: async () => {},
        audioContext: graph.ctx,
        onFrame: (probability) => {
          if (generation !== monitorGeneration) return;
          speechProbability.value = probability;
          if (probability >= VOICED) {
            lastVoicedAt.value = deps.now();
            if (take) voicedFrames.value++;
          }
        },
      });
      if (generation !== monitorGeneration || disposed) {
        await detector.destroy();
        return;
      }
      monitor = detector;
      await detector.start();
      if (generation === monitorGeneration) monitorRunning.value = true;
    } catch {
      // Silent by design: without the monitor every take gets the pre-roll and the gate stays open.
      if (generation === monitorGeneration) await destroyMonitor();
    }
  }

  function scheduleDeviceCheck() {
    if (disposed) return;
    if (deviceTimer !== null) clearTimeout(deviceTimer);
    deviceTimer = setTimeout(deviceCheck, DEVICE_DEBOUNCE_MS);
  }

  async function deviceCheck() {
    deviceTimer = null;
    if (disposed) return;
    if (deps.engineState() !== 'idle') {
      deviceTimer = setTimeout(deviceCheck, DEVICE_DEBOUNCE_MS);
      return;
    }
    if (stream) stopTracks(stream);
    stream = null;
    const s = await ensureMicrophone();
    if (disposed) return;
    if (s) {
      await startSpeechMonitor();
      deps.banners.notice(MESSAGES.reconnected);
    } else {
      await destroyMonitor();
      deps.banners.error(MESSAGES.lost);
    }
  }

  function spectrumFrame() {
    frameId = deps.requestFrame(spectrumFrame);
    if (!graph) return;
    graph.analyser.getByteFrequencyData(graph.bins);
    const bands = meter.frame(graph.bins, monitorRunning.value ? speechProbability.value : null);
    spectrum.value = bands;
    frameCount++;
    if (frameCount % 2 === 0 && deps.engineState() === 'recording') {
      try {
        deps.emit('mic-spectrum', roundBands(bands));
      } catch {
        // The overlay misses one frame of bars; the next emit carries on.
      }
    }
  }

  function startSpectrum() {
    if (frameId === null && !disposed) frameId = deps.requestFrame(spectrumFrame);
  }

  function stopSpectrum() {
    if (frameId !== null) deps.cancelFrame(frameId);
    frameId = null;
  }

  async function startup() {
    try {
      if ((await deps.queryPermission()) !== 'granted') deps.showWindow();
    } catch {
      // Some engines cannot be asked; the request below prompts if it must.
    }
    await ensureMicrophone();
    await startSpeechMonitor();
    startSpectrum();
  }

  // Starts run one after another, each stopping the detector before it: two
  // starts that overlap would otherwise both open a stream and both be heard.
  let handsfreeStarts: Promise<unknown> = Promise.resolve();

  function startHandsfree(callbacks: HandsfreeCallbacks): Promise<HandsfreeDetector> {
    const started = handsfreeStarts.then(() => createHandsfree(callbacks));
    handsfreeStarts = started.catch(() => {});
    return started;
  }

  async function createHandsfree(callbacks: HandsfreeCallbacks): Promise<HandsfreeDetector> {
    await handsfree?.stop();
    handsfree = null;
    if (disposed) throw new Error('the page is closing');
    const ctx = deps.createContext();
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
      detector = await deps.vad({
        getStream: async () => {
          own = await deps.media.getUserMedia({ audio: PROCESSED_AUDIO });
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
        if (handsfree === handle) handsfree = null;
        await created.destroy();
        await release();
      },
    };
    handsfree = handle;
    if (disposed) {
      await handle.stop();
      throw new Error('the page is closing');
    }
    return handle;
  }

  takeSnapshot();
  deps.media.addEventListener('devicechange', onDeviceChange);

  return {
    blocked, level, monitorRunning, speechProbability, lastVoicedAt, voicedFrames, spectrum,
    ensureMicrophone,
    hasGraph: () => graph !== null && graph.ctx.state !== 'closed',
    sampleRate: () => graph?.ctx.sampleRate ?? 48000,
    resumeContext: async () => {
      if (graph?.ctx.state === 'suspended') await graph.ctx.resume().catch(() => {});
    },
    wantsPreRoll: () => !monitorRunning.value || deps.now() - lastVoicedAt.value < PRE_ROLL_WINDOW_MS,
    startTake: ({ preRoll: withPreRoll, onSamples }) => {
      take = new TakeRecorder(graph?.ctx.sampleRate ?? 48000, onSamples);
      if (withPreRoll) for (const chunk of preRoll.chunks) take.push(chunk);
      voicedFrames.value = 0;
      takeMonitored = monitorRunning.value;
    },
    monitoredWholeTake: () => takeMonitored,
    hasTake: () => take !== null,
    finishTake: (): Take | null => {
      const finished = take?.finish() ?? null;
      take = null;
      return finished;
    },
    setLevel: (value) => { level.value = value; },
    startup,
    startSpeechMonitor,
    startSpectrum,
    stopSpectrum,
    startHandsfree,
    dispose: async () => {
      disposed = true;
      deps.media.removeEventListener('devicechange', onDeviceChange);
      if (deviceTimer !== null) clearTimeout(deviceTimer);
      deviceTimer = null;
      stopSpectrum();
      // A start still on its way stops what it made once it sees the page is closing.
      await handsfree?.stop();
      await destroyMonitor();
      const last = graph;
      graph = null;
      if (last) await closeGraph(last);
      if (stream) stopTracks(stream);
      stream = null;
      take = null;
    },
  };
}
