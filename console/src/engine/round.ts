// The dictation round controller: turns one press-and-release (chord, Space,
// record button) or one handsfree utterance into one round — capture, speech
// checks, transcription, edit command or clean-up, snippet expansion,
// insertion, a history entry, a timing record and one `flow-idle`.
//
// Every collaborator comes in through the constructor so the whole round runs
// in Vitest against in-memory fakes: the microphone, the service requests, the
// host bridge, the vocabulary, the preferences and the clock. Everything runs
// on the page's single event loop; the awaits are the only places where other
// input interleaves, and the engine state is the only guard.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { encodeWav, HANDSFREE_RMS_WINDOW, peakRms, pttRmsWindow, resampleTo16k } from './audio/wav';
import type { History } from './history';

export type EngineState = 'idle' | 'recording' | 'transcribing' | 'cleaning';

export interface RoundTiming {
  total: number;
  stt: number;
  sttServer?: number;
  ttft?: number;
  process: number;
}

export interface LastInsertion { text: string; at: number; ctx: string }

export interface HandsfreeHandlers {
  onSpeechStart(): void;
  /** Voice level of one detector frame, 0..1. */
  onFrame(level: number): void;
  /** The utterance as 16 kHz samples. */
  onSpeechEnd(samples: Float32Array): void;
}

/** A finished push-to-talk take: the joined chunks at the capture rate. */
export interface TakeAudio { samples: Float32Array; sampleRate: number; durationMs: number }

/** The microphone side, as the audio engine offers it: it owns the stream,
 *  the graph, the pre-roll, the take and the speech monitor. */
export interface RoundAudio {
  readonly monitorRunning: { readonly value: boolean };
  readonly voicedFrames: { readonly value: number };
  /** Opens the microphone when needed; null when it cannot be had. */
  ensureMicrophone(): Promise<unknown>;
  hasGraph(): boolean;
  /** Resumes a suspended audio context and waits for it. */
  resumeContext(): Promise<void>;
  /** Monitor not running, or speech heard in the last 1200 ms. */
  wantsPreRoll(): boolean;
  /** Creates the take (chunks flow into it) and zeroes the voiced frame count. */
  startTake(options: { preRoll: boolean }): void;
  hasTake(): boolean;
  /** Detaches and joins the take; null when none exists. */
  finishTake(): TakeAudio | null;
  setLevel(level: number): void;
  startHandsfree(handlers: HandsfreeHandlers): Promise<{ stop(): Promise<void> | void }>;
}

export type TranscribeOutcome =
  | { ok: true; text: string; sttServer?: number }
  | { ok: false; message: string };

export interface CleanRequest { transcript: string; context: string; speechMs: number }
export interface CleanOutcome { text: string; ttft?: number }

export interface RoundAudioUpload {
  audio: Blob; raw: string; final: string; language: string; totalMs: number; sttPath: 'batch' | 'stream';
}

/** The service requests. None of them throws: failures come back as values. */
export interface RoundService {
  /** `onHeaders` is called the moment the response headers arrive. */
  transcribe(wav: Blob, language: string, onHeaders: () => void): Promise<TranscribeOutcome>;
  /** The command's new text, or null on any failure. */
  command(transcript: string, current: string): Promise<string | null>;
  /** The cleaned text ("" on any failure) and the time to its first piece from
   *  the call; `onText` gets the text received so far after every piece. */
  clean(request: CleanRequest, onText: (soFar: string) => void): Promise<CleanOutcome>;
  /** Fire and forget. */
  uploadRoundAudio(upload: RoundAudioUpload): void;
  isEditCommand(transcript: string): boolean;
  isUndo(transcript: string): boolean;
}

export interface RoundHost {
  readonly inHost: boolean;
  /** Does nothing outside the host and swallows failures. */
  emit(event: 'flow-idle' | 'overlay-show' | 'overlay-listening' | 'overlay-processing', payload: null | { ms: number } | { saved: string }): void;
  insertText(text: string): Promise<unknown>;
}

export interface RoundVocabulary {
  /** True when the echo guard discards the transcript. */
  isEcho(transcript: string, durationMs: number): boolean;
  /** The save-word command: the saved word when it applied (it has already
   *  been added to the word list), else null. */
  saveWord(transcript: string): string | null;
  expandSnippets(text: string): string;
}

export interface RoundPrefs {
  language(): string;
  /** Whether a round-audio consent (`storage` or `audioEval`) is on. */
  audioConsent(): boolean;
}

export interface RoundHooks {
  /** True while the onboarding tour shows its shortcut step. */
  shortcutStepActive(): boolean;
  /** Tells the tour that the keys were seen. */
  shortcutSeen(): void;
  /** The learning check run once at every press. */
  autolearnCheck(): void;
  /** Sets the learning baseline (same value as the written text, every time). */
  setLearningBaseline(text: string): void;
  /** Profile refresh after a round, so the statistics follow. */
  profileRefresh(): void;
}

export interface RoundBanners {
  showError(text: string | null): void;
  showNotice(text: string): void;
}

export interface RoundClock {
  /** Epoch milliseconds. */
  now(): number;
  /** Monotonic milliseconds. */
  mono(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface RoundDeps {
  audio: RoundAudio;
  service: RoundService;
  host: RoundHost;
  vocabulary: RoundVocabulary;
  prefs: RoundPrefs;
  history: History;
  banners: RoundBanners;
  hooks?: Partial<RoundHooks>;
  clock?: RoundClock;
}

export const roundTexts = {
  noSpeechCaptured: 'No speech captured — keep holding while you talk.',
  noSpeechDetected: 'No speech detected in the recording.',
  transcriptionFailed: 'Transcription failed.',
  cleanupFailed: 'Cleanup failed — inserted the raw transcript instead.',
  recordingLimit: 'Recording limit reached (2 min) — transcribing what you said.',
  handsfreeFailed: "Couldn't start handsfree mode — check microphone access and try again.",
  savedWord: 'Saved to My Words: ',
  status: {
    recording: ['Listening — release to transcribe', 'Hearing you…'],
    transcribing: ['Transcribing', 'Transcribing'],
    cleaning: ['Cleaning up', 'Cleaning up'],
    idle: ['Hold to talk', 'Handsfree — just speak'],
  } satisfies Record<EngineState, [string, string]>,
  timingTooltip: 'From release to finished text: transcription (stt, with the service\'s own share as api) and writing (clean-up and insertion, with the time to its first words). Target: 0.7 s.',
} as const;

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

/** The round-audio upload's multipart body, fields in the service's order. */
export function roundAudioForm(u: RoundAudioUpload): FormData {
  const form = new FormData();
  form.append('audio', u.audio, 'round.wav');
  form.append('raw', u.raw);
  form.append('final', u.final);
  form.append('language', u.language);
  form.append('totalMs', String(u.totalMs));
  form.append('sttPath', u.sttPath);
  return form;
}

/** Local timing of one push-to-talk round, for the benchmark: everything the
 *  page does itself between the release and the insertion. */
export interface RoundTrace {
  prepare?: number;
  transcribe?: number;
  clean?: number;
  insert?: number;
}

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

  private async process(transcript: string, duration: number, t0: number, stt: number, sttServer?: number): Promise<void> {
    const { vocabulary, service, history } = this.d;
    if (transcript === '' || vocabulary.isEcho(transcript, duration)) {
      this.d.banners.showError(roundTexts.noSpeechDetected);
      this.endRound(null);
      return;
    }
    this.heard.value = transcript;

    const saved = vocabulary.saveWord(transcript);
    if (saved !== null) {
      this.d.banners.showNotice(roundTexts.savedWord + saved);
      this.endRound({ saved });
      return;
    }

    const current = this.writtenText.value;
    if (current.trim() !== '' && service.isEditCommand(transcript)) {
      const previous = this.previousWrittenText.value;
      if (service.isUndo(transcript) && previous !== null) {
        this.setWritten(previous);
        history.setNewestText(previous);
        this.previousWrittenText.value = null;
        this.endRound(null);
        return;
      }
      this.state.value = 'cleaning';
      const p0 = this.clock.mono();
      const result = await service.command(transcript, current);
      if (result !== null) {
        this.previousWrittenText.value = current;
        this.setWritten(result);
        history.setNewestText(result);
        const now = this.clock.mono();
        this.timing.value = { total: now - t0, stt, ...(sttServer !== undefined && { sttServer }), process: now - p0 };
        this.endRound({ ms: now - t0 });
        return;
      }
      // A failed command is silent: the transcript is dictation after all.
    }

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

    const end = this.clock.mono();
    const total = end - t0;
    this.timing.value = {
      total, stt,
      ...(sttServer !== undefined && { sttServer }),
      ...(cleaned.ttft !== undefined && { ttft: cleaned.ttft }),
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

/** The console page's controller once the page setup has built it; other
 *  features read the written text and plug in their hooks through it. */
export const pageRound = signal<RoundController | null>(null);
