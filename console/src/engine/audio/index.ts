/**
 * The console's audio engine: the one microphone, its graph and pre-roll, the voice level, the
 * twelve-band spectrum, the always-on speech monitor and the handsfree detector, plus the pure
 * helpers that turn captured samples into the 16 kHz WAV the service receives.
 *
 * How the round controller uses it (everything runs on the page's event loop):
 *
 *   const audio = createAudioEngine({ ...browserAudioDeps(), vad, engineState, emit, banners, showWindow });
 *   // (every collaborator comes in: the page's browser side is in wiring/browser-audio.ts)
 *   await audio.startup();                 // inside the host: permission check, open the mic, start the monitor
 *
 *   // push-to-talk press
 *   const stream = await audio.ensureMicrophone();      // null → blocked (audio.blocked is set)
 *   await audio.resumeContext();                         // when the context is suspended
 *   audio.startTake({ preRoll: audio.wantsPreRoll() });  // also resets audio.voicedFrames to 0
 *   // … chunks flow into the take; audio.level follows the latest chunk …
 *   // release
 *   // (each chunk is resampled, encoded and measured as it arrives: see TakeRecorder)
 *   const take = audio.finishTake();       // { wav, peakRms, durationMs, … }, or null when no take existed
 *   audio.setLevel(0);
 *   const reject = take.durationMs < 300 || take.peakRms < 0.004
 *     || (audio.monitoredWholeTake() && audio.voicedFrames.value < 5);
 *   // take.wav is the 16 kHz WAV, the same bytes as encodeWav(resampleTo16k(take.samples, take.sampleRate))
 *
 *   // handsfree mode
 *   const detector = await audio.startHandsfree({ onSpeechStart, onFrame(level), onSpeechEnd(samples16k) });
 *   detector.stop();                       // drops an unfinished utterance and stops its own stream
 *
 *   audio.dispose();                       // page goes away: timers, monitor, context, tracks
 *
 * The spectrum loop runs inside the host only (started by startup()); it emits `mic-spectrum`
 * on every second animation frame while `engineState()` is "recording", and keeps
 * `audio.spectrum` current for the onboarding microphone test. The device-change handler reads
 * `engineState()` too, so it never reopens the microphone in the middle of a round.
 */
export type { AudioEngine, AudioEngineDeps, Take, HandsfreeCallbacks, HandsfreeDetector, EngineState, Banners } from './types';
export { createAudioEngine } from './engine';
export { TakeRecorder } from './take';
export { peakRms, pttRmsWindow, HANDSFREE_RMS_WINDOW, resampleTo16k, encodeWav, encodeWavBytes, encodeWav16k, Wav16kWriter } from './wav';
export { voiceLevel } from './level';
export { PreRoll } from './preroll';
export { SpectrumMeter, spectrumGate, roundBands } from './spectrum';
export { createSileroVad, type VadFactory, type VadDetector, type VadDetectorOptions } from './vad';
