// The audio engine's parts, each on its own with only its own collaborators: the take with its
// pre-roll, the speech monitor, the spectrum, the handsfree detector and the microphone.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Handsfree } from '../../src/engine/audio/handsfree';
import { Microphone, type MicrophoneHooks } from '../../src/engine/audio/microphone';
import { SpectrumLoop } from '../../src/engine/audio/spectrum-loop';
import { SpeechMonitor } from '../../src/engine/audio/speech-monitor';
import { TakeTap } from '../../src/engine/audio/take-tap';
import { fakeWorld } from './fakes';

const chunk = (n: number, length = 4096) => Float32Array.from({ length }, (_, i) => Math.sin((n * length + i) / 7) * 0.3);

describe('the take with its pre-roll', () => {
  test.each([48000, 44100])('at %i Hz the samples streamed while recording join to the WAV the release gives', async (rate) => {
    const tap = new TakeTap();
    tap.reset(rate);
    for (let n = 0; n < 20; n++) tap.push(chunk(n));
    const streamed: number[] = [];
    tap.start(rate, { preRoll: true, onSamples: (pcm) => streamed.push(...pcm) });
    for (let n = 20; n < 30; n++) tap.push(chunk(n, 1000 + n));
    const take = tap.finish()!;
    const wav = new Int16Array((await take.wav.arrayBuffer()).slice(44));
    expect(streamed).toEqual([...wav]);
    expect(tap.recording).toBe(false);
  });

  test('a new graph empties the pre-roll; a take without it starts empty', () => {
    const tap = new TakeTap();
    tap.push(chunk(0));
    tap.reset(48000);
    tap.start(48000, { preRoll: true });
    expect(tap.finish()!.samples).toHaveLength(0);
  });
});

describe('the speech monitor', () => {
  function monitorWith(recording: { value: boolean }) {
    const { world, deps } = fakeWorld();
    const monitor = new SpeechMonitor({ vad: deps.vad, now: () => world.now, recording: () => recording.value });
    const input = { stream: {} as MediaStream, context: {} as AudioContext };
    return { world, monitor, input };
  }

  test('counts voiced frames only while a take records, and wants the pre-roll after recent speech', async () => {
    const recording = { value: false };
    const { world, monitor, input } = monitorWith(recording);
    await monitor.start(async () => input);
    expect(monitor.running.value).toBe(true);
    const frame = world.detectors[0].options.onFrame;
    world.now = 1000;
    frame(0.9, new Float32Array(1536));
    expect(monitor.voicedFrames.value).toBe(0);
    recording.value = true;
    monitor.takeStarted();
    frame(0.9, new Float32Array(1536));
    frame(0.4, new Float32Array(1536));
    expect([monitor.voicedFrames.value, monitor.lastVoicedAt.value, monitor.monitoredWholeTake()]).toEqual([1, 1000, true]);
    world.now = 2199;
    expect(monitor.wantsPreRoll()).toBe(true);
    world.now = 2200;
    expect(monitor.wantsPreRoll()).toBe(false);
  });

  test('with nothing to listen to it is not running; a destroy during a start leaves nothing running', async () => {
    const { world, monitor, input } = monitorWith({ value: false });
    await monitor.start(async () => null);
    expect([monitor.running.value, monitor.wantsPreRoll()]).toEqual([false, true]);
    let opened!: () => void;
    const starting = monitor.start(() => new Promise((ok) => { opened = () => ok(input); }));
    await vi.waitFor(() => expect(opened).toBeDefined());
    const gone = monitor.destroy();
    opened();
    await Promise.all([starting, gone]);
    expect(monitor.running.value).toBe(false);
    expect(world.detectors.every((d) => d.destroyed)).toBe(true);
  });
});

describe('the spectrum', () => {
  test('bands every frame, to the pill on every second one and only while recording', () => {
    const { world, deps } = fakeWorld();
    const bins = new Uint8Array(128);
    const analyser = { getByteFrequencyData: (out: Uint8Array) => out.fill(100) } as unknown as AnalyserNode;
    let source: { analyser: AnalyserNode; bins: Uint8Array<ArrayBuffer> } | null = null;
    const loop = new SpectrumLoop(deps, () => source, () => null);
    const run = (n: number) => { for (let i = 0; i < n; i++) world.frames.shift()!(); };
    loop.start();
    run(2);
    expect(loop.spectrum.value.every((b) => b === 0)).toBe(true);
    source = { analyser, bins };
    world.state = 'recording';
    run(4);
    expect(world.emits).toHaveLength(2);
    world.state = 'idle';
    run(2);
    expect(world.emits).toHaveLength(2);
    loop.dispose();
    loop.start();
    expect(world.frames).toHaveLength(0);
  });
});

describe('the handsfree detector', () => {
  test('an utterance streams from its speech start: its padding, then each frame, joining to what its end delivers', async () => {
    const { world, deps } = fakeWorld();
    const streamed: Float32Array[] = [];
    await new Handsfree(deps).start({ onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped() {}, onSpeechAudio: (f) => streamed.push(f) });
    const { options } = world.detectors[0];
    const frames = Array.from({ length: 30 }, (_, n) => new Float32Array(1536).fill(n / 100));
    // As the detector runs: every frame is processed first, then a speech start or end is told.
    for (let n = 0; n < 12; n++) options.onFrame(0.1, frames[n]);
    options.onFrame(0.9, frames[12]);
    options.onSpeechStart!();
    for (let n = 13; n < 20; n++) options.onFrame(0.9, frames[n]);
    // The detector's utterance: 8 frames of padding, the start frame and the rest.
    const utterance = frames.slice(4, 20);
    expect(streamed).toEqual(utterance);
    options.onSpeechEnd!(new Float32Array(0));
    // After the end nothing streams until the next start, which has its own padding.
    for (let n = 20; n < 23; n++) options.onFrame(0.1, frames[n]);
    expect(streamed).toHaveLength(utterance.length);
    options.onFrame(0.9, frames[23]);
    options.onSpeechStart!();
    expect(streamed.slice(utterance.length)).toEqual(frames.slice(20, 24));
  });

  test('after the page went away a start is refused and opens nothing', async () => {
    const { world, deps } = fakeWorld();
    const handsfree = new Handsfree(deps);
    await handsfree.dispose();
    await expect(handsfree.start({ onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped() {} })).rejects.toThrow('closing');
    expect(world.media.calls).toEqual([]);
  });
});

describe('the microphone', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  function microphone() {
    const { world, deps } = fakeWorld();
    const calls: string[] = [];
    const hooks: MicrophoneHooks = {
      onChunk: (c) => calls.push(`chunk ${c[0]}`),
      onGraph: (rate) => calls.push(`graph ${rate}`),
      onStream: () => calls.push('stream'),
      onReopened: async (ok) => { calls.push(`reopened ${ok}`); },
    };
    return { world, calls, mic: new Microphone(deps, hooks) };
  }

  test('callers that arrive together share one stream; its graph delivers chunks', async () => {
    const { world, calls, mic } = microphone();
    const [a, b] = await Promise.all([mic.ensure(), mic.ensure()]);
    expect(a).toBe(b);
    expect(world.media.calls).toHaveLength(1);
    world.contexts[0].chunk(0.25);
    expect(calls).toEqual(['stream', 'graph 48000', 'chunk 0.25']);
  });

  test('an ended track reopens the microphone once idle, and says whether it could', async () => {
    const { world, calls, mic } = microphone();
    await mic.ensure();
    world.state = 'recording';
    world.media.fail = true;
    world.media.streams[0].track.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(1800);
    expect(world.media.calls).toHaveLength(1);
    world.state = 'idle';
    await vi.advanceTimersByTimeAsync(900);
    expect(calls.at(-1)).toBe('reopened false');
    expect(mic.blocked.value).toBe(true);
  });
});
