// The audio engine the round controller and the console use, put together from its parts, each
// with one job: the microphone and its graph (./microphone), the take with its pre-roll
// (./take-tap), the speech monitor (./speech-monitor), the handsfree detector (./handsfree) and
// the spectrum (./spectrum-loop). Here only what joins them: each chunk goes to the pre-roll, the
// take and the voice level; a new stream stops the monitor that heard the old one; a device
// change restarts the monitor and tells the user.
import { signal } from '@preact/signals';
import { AUDIO_MESSAGES as MESSAGES } from '../../texts/dictation';
import { Handsfree } from './handsfree';
import { voiceLevel } from './level';
import { Microphone } from './microphone';
import { SpectrumLoop } from './spectrum-loop';
import { SpeechMonitor } from './speech-monitor';
import { TakeTap } from './take-tap';
import type { AudioEngine, AudioEngineDeps } from './types';

export function createAudioEngine(deps: AudioEngineDeps): AudioEngine {
  const level = signal(0);
  const tap = new TakeTap();
  const monitor = new SpeechMonitor({ vad: deps.vad, now: deps.now, recording: () => tap.recording });
  const microphone: Microphone = new Microphone(deps, {
    onChunk: (chunk) => {
      level.value = voiceLevel(chunk);
      tap.push(chunk);
    },
    onGraph: (rate) => tap.reset(rate),
    // A monitor still attached to the old stream hears nothing any more; leaving it marked as
    // running would reject every take for want of voiced frames until it is restarted.
    onStream: () => { if (monitor.attached) void monitor.destroy(); },
    onReopened: async (ok) => {
      if (ok) {
        await startSpeechMonitor();
        deps.banners.notice(MESSAGES.reconnected);
      } else {
        await monitor.destroy();
        deps.banners.error(MESSAGES.lost);
      }
    },
  });
  const spectrum = new SpectrumLoop(deps, () => microphone.graph,
    () => (monitor.running.value ? monitor.probability.value : null));
  const handsfree = new Handsfree(deps);

  function startSpeechMonitor(): Promise<void> {
    return monitor.start(async () => {
      const stream = await microphone.ensure();
      const graph = microphone.graph;
      return stream && graph ? { stream, context: graph.ctx } : null;
    });
  }

  async function startup() {
    try {
      if ((await deps.queryPermission()) !== 'granted') deps.showWindow();
    } catch {
      // Some engines cannot be asked; the request below prompts if it must.
    }
    await microphone.ensure();
    await startSpeechMonitor();
    spectrum.start();
  }

  return {
    blocked: microphone.blocked,
    level,
    monitorRunning: monitor.running,
    speechProbability: monitor.probability,
    lastVoicedAt: monitor.lastVoicedAt,
    voicedFrames: monitor.voicedFrames,
    spectrum: spectrum.spectrum,
    ensureMicrophone: () => microphone.ensure(),
    microphones: () => microphone.inputs(),
    switchMicrophone: () => microphone.switchInput(),
    hasGraph: () => microphone.hasGraph(),
    sampleRate: () => microphone.sampleRate(),
    resumeContext: () => microphone.resume(),
    wantsPreRoll: () => monitor.wantsPreRoll(),
    startTake: (options) => {
      tap.start(microphone.sampleRate(), options);
      monitor.takeStarted();
    },
    monitoredWholeTake: () => monitor.monitoredWholeTake(),
    hasTake: () => tap.recording,
    finishTake: () => tap.finish(),
    setLevel: (value) => { level.value = value; },
    startup,
    startSpeechMonitor,
    startSpectrum: () => spectrum.start(),
    stopSpectrum: () => spectrum.stop(),
    startHandsfree: (callbacks) => handsfree.start(callbacks),
    dispose: async () => {
      microphone.beginDispose();
      spectrum.dispose();
      // A start still on its way stops what it made once it sees the page is closing.
      await handsfree.dispose();
      await monitor.dispose();
      await microphone.close();
      tap.drop();
    },
  };
}
