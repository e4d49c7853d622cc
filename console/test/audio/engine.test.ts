import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createAudioEngine } from '../../src/engine/audio/engine';
import { fakeWorld, type FakeStream } from './fakes';

const RECONNECTED = 'Audio devices changed — microphone reconnected.';
const LOST = 'Microphone lost — reconnect it or check your sound settings.';

function setup() {
  const { world, deps } = fakeWorld();
  const engine = createAudioEngine(deps);
  return { world, engine };
}

describe('microphone and graph', () => {
  test('opens one raw mono stream for callers that arrive together and builds the graph on it', async () => {
    const { world, engine } = setup();
    world.media.hold = true;
    const both = Promise.all([engine.ensureMicrophone(), engine.ensureMicrophone()]);
    world.media.release();
    const [a, b] = await both;
    expect(a).not.toBeNull();
    expect(a).toBe(b);
    expect(world.media.calls).toEqual([{ audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false } }]);
    expect(world.contexts).toHaveLength(1);
    expect(engine.hasGraph()).toBe(true);
    // A live stream is handed back without asking again.
    expect(await engine.ensureMicrophone()).toBe(a);
    expect(world.media.calls).toHaveLength(1);
  });

  test('a refused request sets blocked until a later open succeeds', async () => {
    const { world, engine } = setup();
    world.media.fail = true;
    expect(await engine.ensureMicrophone()).toBeNull();
    expect(engine.blocked.value).toBe(true);
    expect(engine.hasGraph()).toBe(false);
    expect(engine.sampleRate()).toBe(48000);
    world.media.fail = false;
    expect(await engine.ensureMicrophone()).not.toBeNull();
    expect(engine.blocked.value).toBe(false);
  });

  test('a closed context is rebuilt and the rebuild empties the pre-roll', async () => {
    const { world, engine } = setup();
    await engine.ensureMicrophone();
    world.contexts[0].chunk(0.1);
    await world.contexts[0].close();
    await engine.ensureMicrophone();
    expect(world.contexts).toHaveLength(2);
    engine.startTake({ preRoll: true });
    expect(engine.finishTake()!.samples).toHaveLength(0);
  });
});

describe('takes, level and voiced frames', () => {
  test('a take starts with the pre-roll when asked, collects chunks and joins them', async () => {
    const { world, engine } = setup();
    await engine.ensureMicrophone();
    const ctx = world.contexts[0];
    for (let i = 0; i < 20; i++) ctx.chunk(0.01); // 81920 samples: the pre-roll keeps 12 chunks (49152)
    expect(engine.level.value).toBeCloseTo(0.06, 6);
    engine.startTake({ preRoll: true });
    ctx.chunk(0.5);
    expect(engine.level.value).toBe(1);
    const take = engine.finishTake()!;
    expect(take.samples).toHaveLength(13 * 4096);
    expect(take.samples[take.samples.length - 1]).toBe(0.5);
    expect(take.durationMs).toBeCloseTo((13 * 4096) / 48, 6);
    expect(engine.finishTake()).toBeNull();
    // Without the pre-roll only the chunks after the start count.
    engine.startTake({ preRoll: false });
    ctx.chunk(0.2);
    expect(engine.finishTake()!.samples).toHaveLength(4096);
    expect(engine.hasTake()).toBe(false);
  });

  test('the monitor counts frames of at least 0.5 only while a take exists, and notes the last voiced time', async () => {
    const { world, engine } = setup();
    await engine.startSpeechMonitor();
    expect(engine.monitorRunning.value).toBe(true);
    const frame = (p: number) => world.detectors[0].options.onFrame(p, new Float32Array(1536));
    world.now = 1000;
    frame(0.9);
    expect(engine.voicedFrames.value).toBe(0);
    expect(engine.lastVoicedAt.value).toBe(1000);
    engine.startTake({ preRoll: false });
    world.now = 2000;
    frame(0.5); frame(0.49); frame(0.7);
    expect(engine.voicedFrames.value).toBe(2);
    expect(engine.speechProbability.value).toBe(0.7);
    engine.finishTake();
    frame(0.9);
    expect(engine.voicedFrames.value).toBe(2);
    engine.startTake({ preRoll: false });
    expect(engine.voicedFrames.value).toBe(0);
  });

  test('the voiced count speaks for a take only when the monitor ran from its start to its end', async () => {
    const { engine } = setup();
    await engine.ensureMicrophone();
    // The model was still loading at the press: the monitor heard only the take's end.
    engine.startTake({ preRoll: true });
    await engine.startSpeechMonitor();
    engine.finishTake();
    expect(engine.monitoredWholeTake()).toBe(false);
    // Running throughout: the answer outlives the finished take, for the check after it.
    engine.startTake({ preRoll: false });
    engine.finishTake();
    expect(engine.monitoredWholeTake()).toBe(true);
    // Restarted mid-take (a device change): the new detector missed the beginning.
    engine.startTake({ preRoll: false });
    await engine.startSpeechMonitor();
    engine.finishTake();
    expect(engine.monitoredWholeTake()).toBe(false);
  });

  test.each([
    ['monitor not running', false, -Infinity, 5000, true],
    ['speech 1199 ms ago', true, 3801, 5000, true],
    ['speech 1200 ms ago', true, 3800, 5000, false],
    ['no speech yet', true, -Infinity, 5000, false],
  ])('pre-roll wanted with %s', async (_name, running, voicedAt, now, expected) => {
    const { world, engine } = setup();
    if (running) {
      await engine.startSpeechMonitor();
      world.now = voicedAt;
      if (Number.isFinite(voicedAt)) world.detectors[0].options.onFrame(0.9, new Float32Array(1536));
    }
    world.now = now;
    expect(engine.wantsPreRoll()).toBe(expected);
  });

  test('the monitor shares the push-to-talk stream and never stops it', async () => {
    const { world, engine } = setup();
    const stream = (await engine.ensureMicrophone()) as unknown as FakeStream;
    await engine.startSpeechMonitor();
    await engine.startSpeechMonitor(); // a restart destroys the first detector
    expect(world.detectors[0].destroyed).toBe(true);
    expect(world.detectors[1].stream).toBe(stream);
    expect(stream.track.readyState).toBe('live');
    expect(world.media.calls).toHaveLength(1);
  });

  test.each([
    ['the model cannot load', { vadFails: new Error('404') }],
    ['the detector cannot start', { startFails: new Error('worklet') }],
    ['there is no microphone', { micFails: true }],
  ])('when %s the monitor is silently not running', async (_name, how) => {
    const { world, engine } = setup();
    world.vadFails = 'vadFails' in how ? how.vadFails : null;
    world.startFails = 'startFails' in how ? how.startFails : null;
    world.media.fail = 'micFails' in how;
    await expect(engine.startSpeechMonitor()).resolves.toBeUndefined();
    expect(engine.monitorRunning.value).toBe(false);
    expect(world.notices).toEqual([]);
    expect(world.errors).toEqual([]);
  });
});

describe('device changes', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  test('reopen 900 ms after the last notification, with a new graph, a restarted monitor and the notice', async () => {
    const { world, engine } = setup();
    await engine.startup();
    const first = world.media.streams[0];
    world.media.plugHeadset();
    await vi.advanceTimersByTimeAsync(600);
    first.track.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(899);
    expect(world.media.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(world.media.calls).toHaveLength(2);
    expect(first.track.readyState).toBe('ended');
    expect(world.contexts[0].state).toBe('closed');
    expect(world.detectors).toHaveLength(2);
    expect(engine.monitorRunning.value).toBe(true);
    expect(world.notices).toEqual([RECONNECTED]);
  });

  test('the chosen input is asked for at the opening and at a switch, and the inputs are listed by name', async () => {
    const { world, deps } = fakeWorld();
    let chosen = '';
    const engine = createAudioEngine({ ...deps, microphoneId: () => chosen });
    await engine.startup();
    expect((world.media.calls[0]!.audio as MediaTrackConstraints).deviceId).toBeUndefined();
    world.media.devices = [
      { kind: 'audioinput', deviceId: 'default', groupId: 'g1', label: 'Built-in microphone' },
      { kind: 'audioinput', deviceId: 'usb', groupId: 'g2', label: 'USB microphone' },
      { kind: 'audiooutput', deviceId: 'speakers', groupId: 'g3', label: 'Speakers' },
    ];
    expect(await engine.microphones()).toEqual([{ id: 'default', label: 'Built-in microphone' }, { id: 'usb', label: 'USB microphone' }]);
    chosen = 'usb';
    engine.switchMicrophone();
    await vi.advanceTimersByTimeAsync(2000);
    expect(world.media.calls).toHaveLength(2);
    expect(world.media.calls[1]).toEqual({ audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false, deviceId: 'usb' } });
    expect(engine.blocked.value).toBe(false);
  });

  test('a notification without any change of inputs is ignored', async () => {
    const { world, engine } = setup();
    // Before the permission the list is anonymous; granting it reveals the devices, and the
    // browser announces that as a change while the microphone opens.
    world.media.devices = [{ kind: 'audioinput', deviceId: '', groupId: '', label: '' }];
    world.media.hold = true;
    const starting = engine.startup();
    await vi.advanceTimersByTimeAsync(0);
    expect(world.media.calls).toHaveLength(1);
    world.media.devices = [
      { kind: 'audioinput', deviceId: 'default', groupId: 'g1', label: 'Built-in microphone' },
      { kind: 'audioinput', deviceId: 'usb', groupId: 'g2', label: 'USB microphone' },
    ];
    world.media.dispatchEvent(new Event('devicechange'));
    await vi.advanceTimersByTimeAsync(0);
    world.media.hold = false;
    world.media.release();
    await starting;
    await vi.advanceTimersByTimeAsync(2000);
    world.media.dispatchEvent(new Event('devicechange'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(world.media.calls).toHaveLength(1);
    expect(world.notices).toEqual([]);
  });

  test('plugging a microphone in while blocked opens it and clears blocked', async () => {
    const { world, engine } = setup();
    world.media.fail = true;
    await engine.startup();
    expect(engine.blocked.value).toBe(true);
    world.media.fail = false;
    world.media.plugHeadset();
    await vi.advanceTimersByTimeAsync(900);
    expect(engine.blocked.value).toBe(false);
    expect(engine.monitorRunning.value).toBe(true);
    expect(world.notices).toEqual([RECONNECTED]);
  });

  test('waits for idle while a round runs', async () => {
    const { world, engine } = setup();
    await engine.startup();
    world.state = 'recording';
    world.media.plugHeadset();
    await vi.advanceTimersByTimeAsync(900 * 5);
    world.state = 'cleaning';
    await vi.advanceTimersByTimeAsync(900 * 2);
    expect(world.media.calls).toHaveLength(1);
    world.state = 'idle';
    await vi.advanceTimersByTimeAsync(900);
    expect(world.media.calls).toHaveLength(2);
    expect(world.notices).toEqual([RECONNECTED]);
  });

  test('a failed reopen shows the error, marks the microphone blocked and stops counting on the monitor', async () => {
    const { world, engine } = setup();
    await engine.startup();
    world.media.fail = true;
    world.media.plugHeadset();
    await vi.advanceTimersByTimeAsync(900);
    expect(world.errors).toEqual([LOST]);
    expect(engine.blocked.value).toBe(true);
    expect(engine.monitorRunning.value).toBe(false);
    expect(engine.wantsPreRoll()).toBe(true);
  });

  test('a press that reopens the microphone before the handler fires does not leave a deaf monitor running', async () => {
    const { world, engine } = setup();
    await engine.startup();
    world.media.streams[0].track.readyState = 'ended';
    await engine.ensureMicrophone();
    await vi.advanceTimersByTimeAsync(0);
    expect(world.media.calls).toHaveLength(2);
    expect(engine.monitorRunning.value).toBe(false);
  });
});

describe('start-up, spectrum and the page going away', () => {
  test.each([
    ['granted', () => Promise.resolve('granted' as PermissionState), 0],
    ['prompt', () => Promise.resolve('prompt' as PermissionState), 1],
    ['a failing query', () => Promise.reject(new Error('unsupported')), 0],
  ])('permission %s', async (_name, permission, shown) => {
    const { world, engine } = setup();
    world.permission = permission();
    await engine.startup();
    expect(world.shown).toBe(shown);
    expect(engine.monitorRunning.value).toBe(true);
  });

  test('mic-spectrum goes out on every second frame, only while recording, with two decimals', async () => {
    const { world, engine } = setup();
    await engine.startup();
    const ctx = world.contexts[0];
    ctx.bins = 100;
    const runFrames = (n: number) => { for (let i = 0; i < n; i++) world.frames.shift()!(); };
    world.detectors[0].options.onFrame(0.9, new Float32Array(1536));
    runFrames(4);
    expect(world.emits).toEqual([]);
    expect(engine.spectrum.value[0]).toBeCloseTo(74 / 229, 10);
    world.state = 'recording';
    runFrames(4);
    expect(world.emits).toEqual([new Array(12).fill(0.32), new Array(12).fill(0.32)]);
    engine.stopSpectrum();
    expect(world.frames).toHaveLength(0);
  });

  test('handsfree opens its own processed stream; stopping it, or starting another, closes it', async () => {
    const { world, engine } = setup();
    const heard: number[] = [];
    const first = await engine.startHandsfree({ onSpeechStart() {}, onFrame: (l) => heard.push(l), onSpeechEnd() {}, onSpeechDropped() {} });
    expect(world.media.calls[0]).toEqual({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
    world.detectors[0].options.onFrame(0.9, new Float32Array(1536).fill(0.1));
    expect(heard[0]).toBeCloseTo(0.6, 6);
    await engine.startHandsfree({ onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped() {} });
    expect(world.media.streams[0].track.readyState).toBe('ended');
    expect(world.contexts[0].state).toBe('closed');
    await first.stop(); // stopping an old handle twice is harmless
    expect(world.media.streams[1].track.readyState).toBe('live');
  });

  test('two starts that overlap leave one detector and one stream; the later one wins', async () => {
    const { world, engine } = setup();
    const none = { onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped() {} };
    const first = engine.startHandsfree(none);
    const second = engine.startHandsfree(none);
    await first;
    const kept = await second;
    expect(world.media.streams.filter((s) => s.track.readyState === 'live')).toHaveLength(1);
    expect(world.detectors.filter((d) => !d.destroyed)).toHaveLength(1);
    await kept.stop();
    expect(world.media.streams.every((s) => s.track.readyState === 'ended')).toBe(true);
  });

  test('a detector that drops an utterance says so', async () => {
    const { world, engine } = setup();
    let dropped = 0;
    await engine.startHandsfree({ onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped: () => { dropped++; } });
    world.detectors[0].options.onSpeechDropped!();
    expect(dropped).toBe(1);
  });

  test('a handsfree detector that fails to start rejects and leaves no stream open', async () => {
    const { world, engine } = setup();
    world.startFails = new Error('worklet failed');
    world.detectors.length = 0;
    const vad = world.detectors;
    await expect(engine.startHandsfree({ onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped() {} })).rejects.toThrow('worklet failed');
    expect(vad[0].destroyed).toBe(true);
    expect(world.contexts[0].state).toBe('closed');
    expect(world.media.streams.every((s) => s.track.readyState === 'ended')).toBe(true);
  });

  test('dispose stops everything the page owns', async () => {
    vi.useFakeTimers();
    try {
      const { world, engine } = setup();
      await engine.startup();
      const hf = await engine.startHandsfree({ onSpeechStart() {}, onFrame() {}, onSpeechEnd() {}, onSpeechDropped() {} });
      void hf;
      world.media.plugHeadset();
      await engine.dispose();
      expect(world.media.streams.every((s) => s.track.readyState === 'ended')).toBe(true);
      expect(world.contexts.every((c) => c.state === 'closed')).toBe(true);
      expect(world.detectors.every((d) => d.destroyed)).toBe(true);
      expect(world.frames).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(2000);
      world.media.plugHeadset();
      await vi.advanceTimersByTimeAsync(2000);
      expect(world.media.calls).toHaveLength(2);
      expect(world.notices).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
