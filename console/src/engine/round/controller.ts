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
//
// A push-to-talk round and handsfree rounds can overlap (a sentence heard
// while the chord is held, or while a take is being cleaned). Each round is
// its own object with its own state and its own recording; the engine state
// is worked out from the rounds still running, so one round's end never
// speaks for another.
import { computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { roundTexts } from '../../texts/dictation';
import { hostStatus } from '../host-status';
import { encodeWav, HANDSFREE_RMS_WINDOW, pcm16, peakRms } from '../audio/wav';
import type {
  EngineState, LastInsertion, PillMessage, RoundClock, RoundDeps, RoundHooks, RoundTiming, RoundTrace, TakeStream,
  TranscribeOutcome,
} from './ports';

export const RECORDING_LIMIT_MS = 120_000;
export const DUPLICATE_WINDOW_MS = 3000;
export const CONTEXT_LIMIT = 80;
/** The pill names an applied edit by its command, cut to this many characters. */
const EDIT_NAME_LIMIT = 40;
const MIN_DURATION_MS = 300;
const MIN_PEAK_RMS = 0.004;
const MIN_VOICED_FRAMES = 5;
const MIN_WAV_BYTES = 1000;
/** The pill has one short line for the words heard so far: about this many characters. */
export const PREVIEW_CHARS = 26;

/** The last whole words of `text` that fit in `chars` characters (the last word alone when
 *  even it is longer), for the pill's one line. */
export function lastWords(text: string, chars = PREVIEW_CHARS): string {
  const words = text.trim().split(/\s+/).filter((w) => w !== '');
  let line = words.pop() ?? '';
  while (words.length > 0 && line.length + 1 + words[words.length - 1].length <= chars) line = `${words.pop()} ${line}`;
  return line;
}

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
/** `raw`: the clean-up failed and the transcript went in as it was. */
interface WrittenText { final: string; c0: number; raw: boolean; ttft?: number }

type FlowIdle = null | { ms: number } | { saved: string };

/** One round, from its start (a take, a heard utterance) to its one `flow-idle`. */
class Round {
  readonly state: Signal<EngineState> = signal('recording');
  /** False once its `flow-idle` went out; nothing of it may change the page after that. */
  open = true;
  /** This round's own recording, kept for the upload while a consent is on. */
  audio: Blob | null = null;
  /** The service's id of the round, from its transcription or its clean-up. */
  id: string | undefined;
  /** The take's stream to the service while it records; null when it goes whole. */
  stream: TakeStream | null = null;
}

/** The state the page shows: recording while anyone records (a held chord, a
 *  sentence being heard), else the oldest round still worked on. */
function engineState(rounds: readonly Round[]): EngineState {
  if (rounds.some((r) => r.state.value === 'recording')) return 'recording';
  return rounds.find((r) => r.state.value !== 'idle')?.state.value ?? 'idle';
}

export class RoundController {
  /** The rounds between their start and their `flow-idle`, oldest first. */
  private readonly rounds = signal<readonly Round[]>([]);
  readonly state: ReadonlySignal<EngineState> = computed(() => engineState(this.rounds.value));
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
  /** The held press came from the system-wide chord. */
  private chordHeld = false;
  /** The push-to-talk round while its take records. */
  private take: Round | null = null;
  /** The handsfree utterance being heard (between speech start and its end or drop). */
  private utterance: Round | null = null;
  private detector: { stop(): Promise<void> | void } | null = null;
  /** Bumped by every switch of handsfree mode: a detector, or a callback of
   *  one, from an earlier switch is no longer wanted. */
  private detectorTicket = 0;
  /** Handsfree rounds waiting in the queue for the one before them. */
  private queued = 0;
  /** The round whose clean-up the history's live row shows. */
  private liveOwner: Round | null = null;
  private limitTimer: unknown = null;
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
      roundRecorded: () => {},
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
    this.detectorTicket++;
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
    if (!this.keyHeld) this.chordHeld = true;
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
    this.chordHeld = false;
    if (this.d.audio.hasTake()) this.finish();
  }

  /** Host event `paste-copied`: the paste of this text never reached the focused field,
   *  which the pill tells the user. The text no longer counts as inserted: dictating it
   *  again is no duplicate, and the field watch has nothing of ours to compare with. */
  pasteCopied(payload: unknown): void {
    if (typeof payload !== 'string' || payload !== this.lastInsertion.value.text) return;
    this.lastInsertion.value = { text: '', at: 0, ctx: '' };
  }

  /** Release from the page's own key handling (Space up, window blur). A press the
   *  chord made ends only with the host's `ptt-release`: the chord's key grab takes
   *  the keyboard from the focused console for the whole hold, which the page sees
   *  as a blur while the user is still holding. */
  pageRelease(): void {
    if (!this.chordHeld) this.release();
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
      if (!ok || !this.keyHeld) { this.flowIdle(null); if (!ok) this.tell('microphone'); return; }
      if (!this.d.audio.hasGraph()) { this.flowIdle(null); return; }
      await this.d.audio.resumeContext();
      // Another press's start may have won the race through the waits.
      if (this.state.value !== 'idle' || this.d.audio.hasTake()) return;
      // The stream opens first, so the pre-roll's samples are the first it sends.
      let round: Round | null = null;
      const stream = this.openStream(() => round);
      this.d.audio.startTake({
        preRoll: this.d.audio.wantsPreRoll(),
        ...(stream && { onSamples: (pcm: Int16Array) => stream.send(pcm) }),
      });
      round = this.take = this.beginRound();
      round.stream = stream;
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
    const round = this.take ?? this.beginRound();
    this.take = null;
    const stream = round.stream;
    round.stream = null;
    this.d.history.preview.value = '';
    if (this.limitTimer !== null) { this.clock.clearTimeout(this.limitTimer); this.limitTimer = null; }
    this.d.audio.setLevel(0);

    const { durationMs: duration, peakRms: peak, wav } = take;
    const tooFewVoiced = this.d.audio.monitoredWholeTake() && this.d.audio.voicedFrames.value < MIN_VOICED_FRAMES;
    if (duration < MIN_DURATION_MS || peak < MIN_PEAK_RMS || tooFewVoiced) {
      stream?.discard();
      this.noSpeechCaptured(round);
      return;
    }
    this.lastTrace = { prepare: this.clock.mono() - t };
    void this.guarded(round, () => this.transcribe(round, wav, duration, peak, stream));
  }

  /** The take's stream, when the service can take one; its partials preview the words. */
  private openStream(roundOf: () => Round | null): TakeStream | null {
    const { service } = this.d;
    if (!service.openStream) return null;
    try {
      return service.openStream(this.d.prefs.language(), (text) => {
        const round = roundOf();
        if (round) this.preview(round, text);
      });
    } catch {
      return null;  // the whole take still goes to the service at the release
    }
  }

  /** Words heard so far, for the live row and the pill; never for the focused application. */
  private preview(round: Round, text: string): void {
    if (!round.open || round.state.value !== 'recording' || (this.take !== round && this.utterance !== round)) return;
    this.d.history.preview.value = text;
    if (this.d.prefs.showWords?.() ?? true) this.d.host.emit('mic-words', lastWords(text));
  }

  private noSpeechCaptured(round: Round): void {
    // A chord bound to voxlet --toggle is not held: the round ends at its second press.
    const text = hostStatus.peek()?.toggle ? roundTexts.noSpeechCapturedToggle : roundTexts.noSpeechCaptured;
    this.d.banners.showError(text);
    this.endRound(round, null);
    this.tell('nothing-heard', text);
  }

  /** The pill says it too, in the banner's words, after the round's `flow-idle` (which returns
   *  it to rest). */
  private tell(kind: PillMessage['kind'], detail?: string): void {
    this.d.host.emit('pill-message', detail === undefined ? { kind } : { kind, detail });
  }

  // ---- both modes --------------------------------------------------------

  private beginRound(): Round {
    const round = new Round();
    this.rounds.value = [...this.rounds.value, round];
    return round;
  }

  /** Runs one round so that, whatever throws inside, it still ends in "idle"
   *  with exactly one `flow-idle`. */
  private async guarded(round: Round, work: () => Promise<void>): Promise<void> {
    this.inflight.value++;
    try {
      await work();
    } catch (error) {
      if (round.open) {
        this.d.banners.showError(error instanceof Error && error.message ? error.message : roundTexts.transcriptionFailed);
      }
    } finally {
      // Every path above ends its round; this one is for a path that forgot.
      this.endRound(round, null);
      this.inflight.value--;
    }
  }

  /** Ends one round: its own state, its live row and its recording go; the
   *  others keep theirs. When another round is still running, the pill is
   *  told again what it shows, as this round's `flow-idle` has let it rest. */
  private endRound(round: Round, payload: FlowIdle): void {
    if (!round.open) return;
    round.open = false;
    round.audio = null;
    round.state.value = 'idle';
    if (this.liveOwner === round) {
      this.liveOwner = null;
      this.d.history.liveText.value = '';
    }
    this.rounds.value = this.rounds.value.filter((r) => r !== round);
    this.flowIdle(payload);
    this.announceRemaining();
  }

  private announceRemaining(): void {
    const state = this.state.value;
    if (state === 'idle' && this.queued === 0) return;
    this.d.host.emit('overlay-show', null);
    this.d.host.emit(state === 'recording' ? 'overlay-listening' : 'overlay-processing', null);
  }

  private flowIdle(payload: FlowIdle): void {
    this.d.host.emit('flow-idle', payload);
  }

  private async transcribe(round: Round, wav: Blob, duration: number, peak: number, stream: TakeStream | null = null): Promise<void> {
    if (duration < MIN_DURATION_MS || wav.size < MIN_WAV_BYTES || peak < MIN_PEAK_RMS) {
      stream?.discard();
      this.noSpeechCaptured(round);
      return;
    }
    if (this.d.prefs.audioConsent()) round.audio = wav;
    round.state.value = 'transcribing';
    const t0 = this.clock.mono();
    let outcome: TranscribeOutcome | null = null;
    let stt = 0;
    // The streamed take needs only its end decoded; when the stream could not give the
    // transcript, the whole take, which is still here, goes the usual way.
    const streamed = stream ? await stream.end() : null;
    if (streamed) {
      outcome = { ok: true, text: streamed.text };
      stt = this.clock.mono() - t0;
    } else {
      let headersAt: number | null = null;
      outcome = await this.d.service.transcribe(wav, this.d.prefs.language(), () => {
        headersAt ??= this.clock.mono();
      });
      stt = (headersAt ?? this.clock.mono()) - t0;
    }
    this.lastTrace.transcribe = this.clock.mono() - t0;
    this.lastTrace.streamed = streamed !== null;
    if (!outcome.ok) {
      this.d.banners.showError(outcome.message || roundTexts.transcriptionFailed);
      this.endRound(round, null);
      this.tell(outcome.unreachable ? 'service-down' : 'recognition-failed', outcome.message || roundTexts.transcriptionFailed);
      return;
    }
    round.id = outcome.roundId;
    await this.process(round, outcome.text.trim(), duration, t0, stt, outcome.sttServer);
  }

  /** What the round after the transcription works with: the transcript, the
   *  take's length, and the times taken so far. */
  private async process(round: Round, transcript: string, duration: number, t0: number, stt: number, sttServer?: number): Promise<void> {
    if (transcript === '' || this.d.vocabulary.isEcho(transcript, duration)) {
      this.d.banners.showError(roundTexts.noSpeechDetected);
      this.endRound(round, null);
      this.tell('nothing-heard', roundTexts.noSpeechDetected);
      return;
    }
    this.heard.value = transcript;
    if (this.saveWord(round, transcript)) return;
    const times: TranscribedTimes = { t0, stt, ...(sttServer !== undefined && { sttServer }) };
    if (await this.editCommand(round, transcript, times)) return;
    const written = await this.cleanAndInsert(round, transcript, duration);
    this.recordRound(round, transcript, written, times);
    if (written.raw) this.tell('cleanup-failed', roundTexts.cleanupFailed);
  }

  /** The spoken save-word command; true when it applied and ended the round. */
  private saveWord(round: Round, transcript: string): boolean {
    const saved = this.d.vocabulary.saveWord(transcript);
    if (saved === null) return false;
    this.d.banners.showNotice(saved.added ? roundTexts.savedWord + saved.word : roundTexts.alreadySaved(saved.word));
    this.endRound(round, { saved: saved.word });
    return true;
  }

  /** An edit command on the written text (undo, or a rewrite by the service);
   *  true when it ended the round. A failed command is silent and returns
   *  false: the transcript is dictation after all. */
  private async editCommand(round: Round, transcript: string, times: TranscribedTimes): Promise<boolean> {
    const { service, history } = this.d;
    const current = this.writtenText.value;
    if (current.trim() === '' || !service.isEditCommand(transcript)) return false;
    const previous = this.previousWrittenText.value;
    if (service.isUndo(transcript) && previous !== null) {
      await this.applyEdit(current, previous, transcript);
      this.setWritten(previous);
      history.setNewestText(previous);
      this.previousWrittenText.value = null;
      this.endRound(round, null);
      return true;
    }
    round.state.value = 'cleaning';
    const p0 = this.clock.mono();
    const result = await service.command(transcript, current);
    if (result === null) return false;
    await this.applyEdit(current, result, transcript);
    this.previousWrittenText.value = current;
    this.setWritten(result);
    history.setNewestText(result);
    const now = this.clock.mono();
    const { t0, stt, sttServer } = times;
    this.timing.value = { total: now - t0, stt, ...(sttServer !== undefined && { sttServer }), process: now - p0 };
    this.endRound(round, { ms: now - t0 });
    return true;
  }

  /** Inside the host, an edit of the text the last insertion put in the field goes there too:
   *  the host replaces it where it still is, or leaves the result on the clipboard. */
  private async applyEdit(current: string, result: string, command: string): Promise<void> {
    const { host } = this.d;
    const last = this.lastInsertion.value;
    if (!host.inHost || !host.replaceText || last.text === '' || last.text !== current) return;
    this.lastInsertion.value = { text: result, at: this.clock.now(), ctx: last.ctx };
    try { await host.replaceText(current, result, command.trim().slice(0, EDIT_NAME_LIMIT)); } catch { /* the host reports nothing useful */ }
  }

  /** Clean-up (streamed into the history's live row), snippet expansion, the
   *  history entry and the insertion into the focused application. */
  private async cleanAndInsert(round: Round, transcript: string, duration: number): Promise<WrittenText> {
    const { vocabulary, service, history } = this.d;
    round.state.value = 'cleaning';
    const c0 = this.clock.mono();
    // The live row has one line: it shows the round whose clean-up spoke last,
    // and only that round's end clears it.
    this.liveOwner = round;
    history.liveText.value = '';
    const cleaned = await service.clean(
      { transcript, context: this.context.value, speechMs: Math.round(duration), ...(round.id !== undefined && { roundId: round.id }) },
      (soFar) => {
        if (!round.open) return;
        this.liveOwner = round;
        history.liveText.value = soFar;
      },
    );
    this.lastTrace.clean = this.clock.mono() - c0;
    if (this.liveOwner === round) {
      this.liveOwner = null;
      history.liveText.value = '';
    }
    const tidy = cleaned.text.trim();
    const final = vocabulary.expandSnippets(tidy !== '' ? tidy : transcript);
    if (tidy === '') this.d.banners.showError(roundTexts.cleanupFailed);

    this.setWritten(final);
    round.id = cleaned.roundId ?? round.id;
    const entry = { at: this.clock.now(), raw: transcript, final, text: final, ...(round.id !== undefined && { roundId: round.id }) };
    history.prepend(entry);
    const report = {
      speechMs: Math.round(duration),
      ...(cleaned.stored !== undefined && { stored: cleaned.stored }),
      ...(this.context.value !== '' && { app: this.context.value }),
    };
    try { this.hooks.roundRecorded(entry, report); } catch { /* the history keeps the round either way */ }

    const now = this.clock.now();
    const last = this.lastInsertion.value;
    const duplicate = final === last.text && now - last.at < DUPLICATE_WINDOW_MS;
    if (this.d.host.inHost && final !== '' && !duplicate) {
      this.lastInsertion.value = { text: final, at: now, ctx: this.context.value };
      const i0 = this.clock.mono();
      try { await this.d.host.insertText(final); } catch { /* the host reports nothing useful */ }
      this.lastTrace.insert = this.clock.mono() - i0;
    }
    return { final, c0, raw: tidy === '', ...(cleaned.ttft !== undefined && { ttft: cleaned.ttft }) };
  }

  /** Ends a dictated round: its timing, `flow-idle`, the statistics refresh and
   *  the round-audio upload when a consent allows it. */
  private recordRound(round: Round, transcript: string, written: WrittenText, times: TranscribedTimes): void {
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
    // Only this round's own recording goes with its texts; ending the round forgets it.
    const audio = round.audio;
    this.endRound(round, { ms: total });

    try { this.hooks.profileRefresh(); } catch { /* statistics follow later */ }
    if (audio && this.d.prefs.audioConsent()) {
      try {
        this.d.service.uploadRoundAudio({
          audio, raw: transcript, final, language: this.d.prefs.language(), ...(round.id !== undefined && { roundId: round.id }),
          totalMs: Math.round(total), sttPath: sttServer !== undefined ? 'batch' : 'stream',
        });
      } catch { /* uploads are silent */ }
    }
  }

  /** The program sets the written text, and with it the learning baseline. */
  setWritten(text: string): void {
    this.writtenText.value = text;
    this.hooks.setLearningBaseline(text);
  }

  // ---- handsfree ------------------------------------------------------

  async setHandsfree(on: boolean): Promise<void> {
    if (on === this.handsfree.value) return;
    const ticket = ++this.detectorTicket;
    if (!on) {
      this.handsfree.value = false;
      this.stopDetector();
      // An unfinished utterance is dropped; the pill shown at its start may hide.
      this.dropUtterance();
      return;
    }
    this.d.banners.showError(null);
    this.handsfree.value = true;
    // Callbacks of a detector from an earlier switch are ignored: only one may be heard.
    const wanted = () => ticket === this.detectorTicket;
    let detector: { stop(): Promise<void> | void };
    try {
      detector = await this.d.audio.startHandsfree({
        onSpeechStart: () => { if (wanted()) this.speechStart(); },
        onFrame: (level) => { if (wanted() && this.utterance && !this.d.audio.hasTake()) this.d.audio.setLevel(level); },
        onSpeechEnd: (samples) => { if (wanted()) this.speechEnd(samples); },
        onSpeechDropped: () => { if (wanted()) this.dropUtterance(); },
        onSpeechAudio: (samples) => { if (wanted()) this.utterance?.stream?.send(pcm16(samples)); },
      });
    } catch (error) {
      // A start that is no longer wanted fails unseen; the switch that followed speaks for itself.
      if (!wanted()) return;
      this.handsfree.value = false;
      const detail = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      this.d.banners.showError(roundTexts.handsfreeFailed + (detail ? ` (${detail.slice(0, 140)})` : ''));
      return;
    }
    // Switched off (and perhaps on again) while it was starting: stop what this start made.
    if (!wanted()) { stopQuietly(detector); return; }
    this.detector = detector;
  }

  private stopDetector(): void {
    const detector = this.detector;
    this.detector = null;
    if (detector) stopQuietly(detector);
  }

  private speechStart(): void {
    if (!this.utterance) {
      // Each utterance streams from its speech start, as a held take does from its press.
      const round = this.beginRound();
      this.utterance = round;
      round.stream = this.openStream(() => round);
    }
    this.d.host.emit('overlay-show', null);
    this.d.host.emit('overlay-listening', null);
  }

  /** The detector dropped the utterance (too few speech frames), or handsfree
   *  was switched off during it: it ends as a round with nothing to say. */
  private dropUtterance(): void {
    const round = this.utterance;
    this.utterance = null;
    if (!round) return;
    round.stream?.discard();
    round.stream = null;
    if (!this.take) this.d.history.preview.value = '';
    if (!this.d.audio.hasTake()) this.d.audio.setLevel(0);
    this.endRound(round, null);
  }

  private speechEnd(samples: Float32Array): void {
    this.context.value = '';
    const peak = peakRms(samples, HANDSFREE_RMS_WINDOW);
    const wav = encodeWav(samples);
    const duration = samples.length / 16;
    // The utterance waits in the queue as the same round; until its turn it is
    // neither recording nor worked on.
    const round = this.utterance ?? this.beginRound();
    this.utterance = null;
    // The stream ends now, so its decoder is free before the round's turn comes; the round
    // reads the answer then.
    const stream = round.stream;
    round.stream = null;
    void stream?.end();
    if (!this.take) this.d.history.preview.value = '';
    this.rounds.value = this.rounds.value.filter((r) => r !== round);
    if (!this.d.audio.hasTake()) this.d.audio.setLevel(0);
    this.d.host.emit('overlay-processing', null);
    // Strictly one after another in order of speech end; a failed round does
    // not hold up the ones behind it.
    this.inflight.value++;
    this.queued++;
    this.queue = this.queue.then(() => {
      this.queued--;
      round.state.value = 'transcribing';
      this.rounds.value = [...this.rounds.value, round];
      return this.guarded(round, () => this.transcribe(round, wav, duration, peak, stream));
    }).finally(() => {
      this.inflight.value--;
    });
  }
}

function stopQuietly(detector: { stop(): Promise<void> | void }): void {
  try { void Promise.resolve(detector.stop()).catch(() => {}); } catch { /* already gone */ }
}
