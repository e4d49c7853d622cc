// The dictation round controller: turns one press-and-release (chord, Space,
// record button) or one handsfree utterance into one round — capture, speech
// checks, transcription, edit command or clean-up, snippet expansion,
// insertion, a history entry, a timing record and one `flow-idle`.
//
// Every collaborator comes in through the constructor (see ./ports) so the whole round runs
// in Vitest against in-memory fakes: the microphone, the service requests, the
// host bridge, the vocabulary, the preferences and the clock. Everything runs
// on the page's single event loop; the awaits are the only places where other
// input interleaves, and the engine state is the only guard.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { roundTexts } from '../../texts/dictation';
import { encodeWav, HANDSFREE_RMS_WINDOW, peakRms, pttRmsWindow, resampleTo16k } from '../audio/wav';
import type {
  EngineState, LastInsertion, RoundClock, RoundDeps, RoundHooks, RoundTiming, RoundTrace,
} from './ports';

export const RECORDING_LIMIT_MS = 120_000;
export const DUPLICATE_WINDOW_MS = 3000;
export const CONTEXT_LIMIT = 80;
const MIN_DURATION_MS = 300;
const MIN_PEAK_RMS = 0.004;
const MIN_VOICED_FRAMES = 5;
const MIN_WAV_BYTES = 1000;

const defaultClock: RoundClock = {
  now: () => Date.now(),
  mono: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The timing line, seconds with one decimal; null when there is nothing to show. */
export function timingLine(t: RoundTiming | null): string | null {
  if (!t) return null;
  const s = (ms: number) => (ms / 1000).toFixed(1);
  let line = `⏱ ${s(t.total)}s — stt ${s(t.stt)}s`;
  if (t.sttServer !== undefined) line += ` (api ${s(t.sttServer)}s)`;
  line += ` · write ${s(t.process)}s`;
  if (t.ttft !== undefined) line += ` (first ${s(t.ttft)}s)`;
  return line;
}

/** The start of the transcription and its times, for the round's timing record. */
interface TranscribedTimes { t0: number; stt: number; sttServer?: number }

/** The written text of a cleaned round, when its clean-up started and its time to the first words. */
interface WrittenText { final: string; c0: number; ttft?: number }

export class RoundController {
  readonly state = signal<EngineState>('idle');
  readonly busy: ReadonlySignal<boolean> = computed(() =>
    this.state.value === 'transcribing' || this.state.value === 'cleaning');
  readonly handsfree = signal(false);
  readonly heard = signal('');
  readonly writtenText = signal('');
  readonly previousWrittenText = signal<string | null>(null);
  readonly timing = signal<RoundTiming | null>(null);
  readonly lastInsertion = signal<LastInsertion>({ text: '', at: 0, ctx: '' });
  /** Context of the latest press: the foreground application's name, at most 80 characters. */
  readonly context = signal('');
  readonly statusText: ReadonlySignal<string> = computed(() =>
    roundTexts.status[this.state.value][this.handsfree.value ? 1 : 0]);
  /** Set after every push-to-talk round; read by the benchmark. */
  lastTrace: RoundTrace = {};

  /** Starts, rounds and queued handsfree rounds not yet finished. */
  private readonly inflight = signal(0);
  private readonly settled = computed(() => this.state.value === 'idle' && this.inflight.value === 0);
  private keyHeld = false;
  private detector: { stop(): Promise<void> | void } | null = null;
  private limitTimer: unknown = null;
  private keptAudio: Blob | null = null;
  private queue: Promise<void> = Promise.resolve();
  private readonly d: RoundDeps;
  private readonly clock: RoundClock;
  private readonly hooks: RoundHooks;

  constructor(deps: RoundDeps) {
    this.d = deps;
    this.clock = deps.clock ?? defaultClock;
    this.hooks = {
      shortcutStepActive: () => false,
      shortcutSeen: () => {},
      autolearnCheck: () => {},
      setLearningBaseline: () => {},
      profileRefresh: () => {},
      ...deps.hooks,
    };
    // Keeps the history's live row in step with the engine.
    this.busyWatch = this.busy.subscribe((busy) => { deps.history.busy.value = busy; });
  }

  private readonly busyWatch: () => void;

  /** Later features (the onboarding tour, learning) plug their hooks in here. */
  setHooks(hooks: Partial<RoundHooks>): void {
    Object.assign(this.hooks, hooks);
  }

  /** Stops handsfree mode and the timers; the page is going away. */
  dispose(): void {
    this.busyWatch();
    if (this.limitTimer !== null) this.clock.clearTimeout(this.limitTimer);
    this.stopDetector();
  }

  /** Resolves once no round is in flight in any mode (tests and the benchmark wait on it). */
  whenIdle(): Promise<void> {
    return new Promise((resolve) => {
      const stop = this.settled.subscribe((settled) => {
        if (!settled) return;
        queueMicrotask(() => stop());
        resolve();
      });
    });
  }

  // ---- inputs ------------------------------------------------------------

  /** Host event `ptt-press`: the payload names the foreground application. */
  pttPress(payload: unknown): void {
    this.context.value = (typeof payload === 'string' ? payload : '').slice(0, CONTEXT_LIMIT);
    this.press();
  }

  /** Console presses (Space, record button) carry no context. */
  consolePress(): void {
    this.context.value = '';
    this.press();
  }

  /** Press, from any source. */
  press(): void {
    if (this.hooks.shortcutStepActive()) {
      this.hooks.shortcutSeen();
      this.flowIdle(null);
      return;
    }
    if (this.keyHeld) return;
    this.keyHeld = true;
    try { this.hooks.autolearnCheck(); } catch { /* learning never blocks a round */ }
    void this.start();
  }

  /** Release, from any source (host event, Space up, pointer up, window blur). */
  release(): void {
    this.keyHeld = false;
    if (this.d.audio.hasTake()) this.finish();
  }

  // ---- push-to-talk ------------------------------------------------------

  private async start(): Promise<void> {
    if (this.state.value !== 'idle') return;
    this.d.banners.showError(null);
    this.inflight.value++;
    try {
      let ok = false;
      try { ok = (await this.d.audio.ensureMicrophone()) != null; } catch { ok = false; }
      if (this.state.value !== 'idle') return;
      // The host showed the overlay at the press; a press that cannot record
      // must still let it hide, or the pill would stay up over the desktop.
      if (!ok || !this.keyHeld) { this.flowIdle(null); return; }
      if (!this.d.audio.hasGraph()) { this.flowIdle(null); return; }
      await this.d.audio.resumeContext();
      // Another press's start may have won the race through the waits.
      if (this.state.value !== 'idle' || this.d.audio.hasTake()) return;
      this.d.audio.startTake({ preRoll: this.d.audio.wantsPreRoll() });
      this.state.value = 'recording';
      this.limitTimer = this.clock.setTimeout(() => {
        this.limitTimer = null;
        if (!this.d.audio.hasTake()) return;
        this.d.banners.showError(roundTexts.recordingLimit);
        this.finish();
      }, RECORDING_LIMIT_MS);
      if (!this.keyHeld) this.finish();
    } finally {
      this.inflight.value--;
    }
  }

  private finish(): void {
    const t = this.clock.mono();
    const take = this.d.audio.finishTake();
    if (!take) return;
    if (this.limitTimer !== null) { this.clock.clearTimeout(this.limitTimer); this.limitTimer = null; }
    this.d.audio.setLevel(0);

    const { samples, sampleRate, durationMs: duration } = take;
    const peak = peakRms(samples, pttRmsWindow(sampleRate));
    const tooFewVoiced = this.d.audio.monitorRunning.value && this.d.audio.voicedFrames.value < MIN_VOICED_FRAMES;
    if (duration < MIN_DURATION_MS || peak < MIN_PEAK_RMS || tooFewVoiced) {
      this.noSpeechCaptured();
      return;
    }
    const wav = encodeWav(resampleTo16k(samples, sampleRate));
    this.lastTrace = { prepare: this.clock.mono() - t };
    void this.guarded(() => this.transcribe(wav, duration, peak));
  }

  private noSpeechCaptured(): void {
    this.d.banners.showError(roundTexts.noSpeechCaptured);
    this.endRound(null);
  }

  // ---- both modes --------------------------------------------------------

  /** Runs one round so that, whatever throws inside, it still ends in "idle"
   *  with exactly one `flow-idle`. */
  private async guarded(round: () => Promise<void>): Promise<void> {
    this.inflight.value++;
    this.roundOpen = true;
    try {
      await round();
    } catch (error) {
      if (this.roundOpen) {
        this.d.history.liveText.value = '';
        this.d.banners.showError(error instanceof Error && error.message ? error.message : roundTexts.transcriptionFailed);
        this.endRound(null);
      }
    } finally {
      this.roundOpen = false;
      this.inflight.value--;
    }
  }

  private roundOpen = false;

  private endRound(payload: null | { ms: number } | { saved: string }): void {
    this.roundOpen = false;
    this.state.value = 'idle';
    this.flowIdle(payload);
  }

  private flowIdle(payload: null | { ms: number } | { saved: string }): void {
    this.d.host.emit('flow-idle', payload);
  }

  private async transcribe(wav: Blob, duration: number, peak: number): Promise<void> {
    if (duration < MIN_DURATION_MS || wav.size < MIN_WAV_BYTES || peak < MIN_PEAK_RMS) {
      this.noSpeechCaptured();
      return;
    }
    if (this.d.prefs.audioConsent()) this.keptAudio = wav;
    this.state.value = 'transcribing';
    const t0 = this.clock.mono();
    let headersAt: number | null = null;
    const outcome = await this.d.service.transcribe(wav, this.d.prefs.language(), () => {
      headersAt ??= this.clock.mono();
    });
    const stt = (headersAt ?? this.clock.mono()) - t0;
    this.lastTrace.transcribe = this.clock.mono() - t0;
    if (!outcome.ok) {
      this.d.banners.showError(outcome.message || roundTexts.transcriptionFailed);
      this.endRound(null);
      return;
    }
    await this.process(outcome.text.trim(), duration, t0, stt, outcome.sttServer);
  }

  /** What the round after the transcription works with: the transcript, the
   *  take's length, and the times taken so far. */
  private async process(transcript: string, duration: number, t0: number, stt: number, sttServer?: number): Promise<void> {
    if (transcript === '' || this.d.vocabulary.isEcho(transcript, duration)) {
      this.d.banners.showError(roundTexts.noSpeechDetected);
      this.endRound(null);
      return;
    }
    this.heard.value = transcript;
    if (this.saveWord(transcript)) return;
    const times: TranscribedTimes = { t0, stt, ...(sttServer !== undefined && { sttServer }) };
    if (await this.editCommand(transcript, times)) return;
    const written = await this.cleanAndInsert(transcript, duration);
    this.recordRound(transcript, written, times);
  }

  /** The spoken save-word command; true when it applied and ended the round. */
  private saveWord(transcript: string): boolean {
    const saved = this.d.vocabulary.saveWord(transcript);
    if (saved === null) return false;
    this.d.banners.showNotice(roundTexts.savedWord + saved);
    this.endRound({ saved });
    return true;
  }

  /** An edit command on the written text (undo, or a rewrite by the service);
   *  true when it ended the round. A failed command is silent and returns
   *  false: the transcript is dictation after all. */
  private async editCommand(transcript: string, times: TranscribedTimes): Promise<boolean> {
    const { service, history } = this.d;
    const current = this.writtenText.value;
    if (current.trim() === '' || !service.isEditCommand(transcript)) return false;
    const previous = this.previousWrittenText.value;
    if (service.isUndo(transcript) && previous !== null) {
      this.setWritten(previous);
      history.setNewestText(previous);
      this.previousWrittenText.value = null;
      this.endRound(null);
      return true;
    }
    this.state.value = 'cleaning';
    const p0 = this.clock.mono();
    const result = await service.command(transcript, current);
    if (result === null) return false;
    this.previousWrittenText.value = current;
    this.setWritten(result);
    history.setNewestText(result);
    const now = this.clock.mono();
    const { t0, stt, sttServer } = times;
    this.timing.value = { total: now - t0, stt, ...(sttServer !== undefined && { sttServer }), process: now - p0 };
    this.endRound({ ms: now - t0 });
    return true;
  }

  /** Clean-up (streamed into the history's live row), snippet expansion, the
   *  history entry and the insertion into the focused application. */
  private async cleanAndInsert(transcript: string, duration: number): Promise<WrittenText> {
    const { vocabulary, service, history } = this.d;
    this.state.value = 'cleaning';
    const c0 = this.clock.mono();
    history.liveText.value = '';
    const cleaned = await service.clean(
      { transcript, context: this.context.value, speechMs: Math.round(duration) },
      (soFar) => { if (this.roundOpen) history.liveText.value = soFar; },
    );
    this.lastTrace.clean = this.clock.mono() - c0;
    history.liveText.value = '';
    const tidy = cleaned.text.trim();
    const final = vocabulary.expandSnippets(tidy !== '' ? tidy : transcript);
    if (tidy === '') this.d.banners.showError(roundTexts.cleanupFailed);

    this.setWritten(final);
    history.prepend({ at: this.clock.now(), raw: transcript, final, text: final });

    const now = this.clock.now();
    const last = this.lastInsertion.value;
    const duplicate = final === last.text && now - last.at < DUPLICATE_WINDOW_MS;
    if (this.d.host.inHost && final !== '' && !duplicate) {
      this.lastInsertion.value = { text: final, at: now, ctx: this.context.value };
      const i0 = this.clock.mono();
      try { await this.d.host.insertText(final); } catch { /* the host reports nothing useful */ }
      this.lastTrace.insert = this.clock.mono() - i0;
    }
    return { final, c0, ...(cleaned.ttft !== undefined && { ttft: cleaned.ttft }) };
  }

  /** Ends a dictated round: its timing, `flow-idle`, the statistics refresh and
   *  the round-audio upload when a consent allows it. */
  private recordRound(transcript: string, written: WrittenText, times: TranscribedTimes): void {
    const { t0, stt, sttServer } = times;
    const { final, c0, ttft } = written;
    const end = this.clock.mono();
    const total = end - t0;
    this.timing.value = {
      total, stt,
      ...(sttServer !== undefined && { sttServer }),
      ...(ttft !== undefined && { ttft }),
      process: end - c0,
    };
    this.endRound({ ms: total });

    try { this.hooks.profileRefresh(); } catch { /* statistics follow later */ }
    const audio = this.keptAudio;
    if (audio && this.d.prefs.audioConsent()) {
      this.keptAudio = null;
      try {
        this.d.service.uploadRoundAudio({
          audio, raw: transcript, final, language: this.d.prefs.language(),
          totalMs: Math.round(total), sttPath: sttServer !== undefined ? 'batch' : 'stream',
        });
      } catch { /* uploads are silent */ }
    }
  }

  private setWritten(text: string): void {
    this.writtenText.value = text;
    this.hooks.setLearningBaseline(text);
  }

  // ---- handsfree ---------------------------------------------------------

  async setHandsfree(on: boolean): Promise<void> {
    if (on === this.handsfree.value) return;
    if (!on) {
      this.handsfree.value = false;
      this.stopDetector();
      if (this.state.value === 'recording' && !this.d.audio.hasTake()) this.state.value = 'idle';
      return;
    }
    this.d.banners.showError(null);
    this.handsfree.value = true;
    try {
      const detector = await this.d.audio.startHandsfree({
        onSpeechStart: () => this.speechStart(),
        onFrame: (level) => { if (this.state.value === 'recording' && !this.d.audio.hasTake()) this.d.audio.setLevel(level); },
        onSpeechEnd: (samples) => this.speechEnd(samples),
      });
      this.detector = detector;
      // Switched off again while the detector was starting.
      if (!this.handsfree.value) this.stopDetector();
    } catch (error) {
      this.handsfree.value = false;
      const detail = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      this.d.banners.showError(roundTexts.handsfreeFailed + (detail ? ` (${detail.slice(0, 140)})` : ''));
    }
  }

  private stopDetector(): void {
    const detector = this.detector;
    this.detector = null;
    if (!detector) return;
    try { void Promise.resolve(detector.stop()).catch(() => {}); } catch { /* already gone */ }
  }

  private speechStart(): void {
    if (!this.handsfree.value) return;
    if (this.state.value === 'idle') this.state.value = 'recording';
    this.d.host.emit('overlay-show', null);
    this.d.host.emit('overlay-listening', null);
  }

  private speechEnd(samples: Float32Array): void {
    if (!this.handsfree.value) return;
    this.context.value = '';
    const peak = peakRms(samples, HANDSFREE_RMS_WINDOW);
    const wav = encodeWav(samples);
    const duration = samples.length / 16;
    if (this.state.value === 'recording' && !this.d.audio.hasTake()) this.state.value = 'idle';
    this.d.audio.setLevel(0);
    this.d.host.emit('overlay-processing', null);
    // Strictly one after another in order of speech end; a failed round does
    // not hold up the ones behind it.
    this.inflight.value++;
    this.queue = this.queue.then(() => this.guarded(() => this.transcribe(wav, duration, peak))).finally(() => {
      this.inflight.value--;
    });
  }
}

