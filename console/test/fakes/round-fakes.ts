// In-memory stand-ins for the round controller's collaborators: a microphone
// that captures what the test "says", a scripted service, a host that records
// emits and insertions, and a hand-driven clock.
import { TakeRecorder } from '../../src/engine/audio/take';
import { History } from '../../src/engine/history';
import {
  RoundController, type CleanRequest, type HandsfreeHandlers, type RoundAudio,
  type RoundAudioUpload, type RoundClock, type RoundDeps, type StreamOutcome, type TakeStream, type TranscribeOutcome,
} from '../../src/engine/round';

export const RATE = 48000;

/** `seconds` of a tone at the given RMS level, as 4096-sample chunks. */
export function speech(seconds: number, rms = 0.1): Float32Array[] {
  const total = Math.round(seconds * RATE);
  const chunks: Float32Array[] = [];
  for (let done = 0; done < total; done += 4096) {
    const c = new Float32Array(Math.min(4096, total - done));
    for (let i = 0; i < c.length; i++) c[i] = Math.SQRT2 * rms * Math.sin((2 * Math.PI * 220 * (done + i)) / RATE);
    chunks.push(c);
  }
  return chunks;
}

export class FakeClock implements RoundClock {
  epoch = 1_700_000_000_000;
  monoNow = 10_000;
  private timers: { at: number; fn: () => void; id: number }[] = [];
  private nextId = 1;
  now = () => this.epoch;
  mono = () => this.monoNow;
  setTimeout = (fn: () => void, ms: number) => { const id = this.nextId++; this.timers.push({ at: this.monoNow + ms, fn, id }); return id; };
  clearTimeout = (handle: unknown) => { this.timers = this.timers.filter((t) => t.id !== handle); };
  advance(ms: number): void {
    this.epoch += ms;
    this.monoNow += ms;
    for (const t of this.timers.filter((t) => t.at <= this.monoNow)) {
      this.timers = this.timers.filter((x) => x !== t);
      t.fn();
    }
  }
}

/** The audio engine's round-facing side: a take the test "speaks" into. */
export class FakeAudio implements RoundAudio {
  micOk = true;
  graphReady = true;
  monitorRunning = { value: true };
  voicedFrames = { value: 0 };
  recentSpeech = false;
  pre: Float32Array[] = [];
  take: Float32Array[] | null = null;
  levels: number[] = [];
  handsfree: HandsfreeHandlers | null = null;
  handsfreeError: unknown = null;
  /** When set, detector starts wait for it. */
  handsfreeGate: Promise<void> | null = null;
  /** Every detector ever started, with whether it is still running. */
  detectors: { handlers: HandsfreeHandlers; running: boolean }[] = [];
  micCalls = 0;
  micGate: Promise<void> | null = null;

  async ensureMicrophone(): Promise<unknown> {
    this.micCalls++;
    if (this.micGate) await this.micGate;
    return this.micOk ? {} : null;
  }
  hasGraph() { return this.graphReady; }
  async resumeContext() {}
  wantsPreRoll() { return !this.monitorRunning.value || this.recentSpeech; }
  monitoredFromStart = false;
  onSamples: ((pcm: Int16Array) => void) | undefined;
  startTake({ preRoll, onSamples }: { preRoll: boolean; onSamples?: (pcm: Int16Array) => void }) {
    this.onSamples = onSamples;
    this.take = preRoll ? this.pre.slice() : [];
    this.voicedFrames.value = 0;
    this.monitoredFromStart = this.monitorRunning.value;
  }
  monitoredWholeTake() { return this.monitoredFromStart && this.monitorRunning.value; }
  hasTake() { return this.take !== null; }
  finishTake() {
    if (!this.take) return null;
    const recorder = new TakeRecorder(RATE, this.onSamples);
    for (const c of this.take) recorder.push(c);
    this.take = null;
    return recorder.finish();
  }
  setLevel(level: number) { this.levels.push(level); }
  async startHandsfree(h: HandsfreeHandlers) {
    if (this.handsfreeGate) await this.handsfreeGate;
    if (this.handsfreeError) throw this.handsfreeError;
    const detector = { handlers: h, running: true };
    this.detectors.push(detector);
    this.handsfree = h;
    return {
      stop: async () => {
        detector.running = false;
        if (this.handsfree === h) this.handsfree = null;
      },
    };
  }
  runningDetectors() { return this.detectors.filter((d) => d.running); }
  /** Captures chunks into the take, counting voiced frames like the speech monitor. */
  say(chunks: Float32Array[], voicedFrames = 20): void {
    if (this.take) { this.take.push(...chunks); this.voicedFrames.value += voicedFrames; }
  }
}

type Deferred<T> = { promise: Promise<T>; resolve(v: T): void };
export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => { resolve = r; });
  return { promise, resolve };
}

/** A take's stream to the service: counts what it is sent and answers the end as told. */
export class FakeStream implements TakeStream {
  samples = 0;
  ended = false;
  discarded = false;
  constructor(readonly language: string, readonly onPartial: (text: string) => void, private answer: StreamOutcome | null) {}
  send(pcm: Int16Array) { this.samples += pcm.length; }
  async end() { this.ended = true; return this.answer; }
  discard() { this.discarded = true; }
}

export class FakeService {
  /** Set by `streamWith`: the service takes streams. */
  openStream?: (language: string, onPartial: (text: string) => void) => TakeStream;
  streams: FakeStream[] = [];
  /** Every take streams; `answer` is what each end gives (null: the stream could not). */
  streamWith(answer: StreamOutcome | null): void {
    this.openStream = (language, onPartial) => {
      const stream = new FakeStream(language, onPartial, answer);
      this.streams.push(stream);
      return stream;
    };
  }

  /** Transcripts handed out in order; a function may wait or throw. */
  transcripts: (TranscribeOutcome | string | (() => Promise<TranscribeOutcome>))[] = [];
  transcribeCalls: { size: number; language: string }[] = [];
  cleanCalls: CleanRequest[] = [];
  commandCalls: { transcript: string; current: string }[] = [];
  uploads: RoundAudioUpload[] = [];
  /** Clean-up answer: pieces streamed, or null for a failure. */
  cleanWith: (transcript: string) => string[] | null = (t) => [`${t[0].toUpperCase()}${t.slice(1)}.`];
  commandWith: (transcript: string, current: string) => string | null = () => null;
  /** What the clean-up's answer says besides its text: the round's id, whether it was stored. */
  cleanReport: { roundId?: string; stored?: boolean } = {};
  sttServer?: number = 120;
  constructor(private clock: FakeClock) {}

  async transcribe(wav: Blob, language: string, onHeaders: () => void): Promise<TranscribeOutcome> {
    this.transcribeCalls.push({ size: wav.size, language });
    const next = this.transcripts.shift() ?? 'hello world';
    this.clock.advance(300);
    onHeaders();
    if (typeof next === 'function') return next();
    if (typeof next === 'string') return { ok: true, text: next, ...(this.sttServer !== undefined && { sttServer: this.sttServer }) };
    return next;
  }
  async command(transcript: string, current: string): Promise<string | null> {
    this.commandCalls.push({ transcript, current });
    this.clock.advance(200);
    return this.commandWith(transcript, current);
  }
  async clean(request: CleanRequest, onText: (soFar: string) => void) {
    this.cleanCalls.push(request);
    this.clock.advance(50);
    const pieces = this.cleanWith(request.transcript);
    if (!pieces) return { text: '' };
    let soFar = '';
    for (const p of pieces) { soFar += p; onText(soFar); await Promise.resolve(); }
    this.clock.advance(100);
    return { text: soFar, ttft: 50, ...this.cleanReport };
  }
  uploadRoundAudio(u: RoundAudioUpload) { this.uploads.push(u); }
  isEditCommand(t: string) { return /^\s*(undo|make|fix|shorten)\b/i.test(t); }
  isUndo(t: string) { return /^\s*undo\b/i.test(t); }
}

export class FakeHost {
  inHost = true;
  events: { event: string; payload: unknown }[] = [];
  inserted: string[] = [];
  replaced: { old: string; text: string; name: string }[] = [];
  insertFails = false;
  emit(event: string, payload: unknown) { this.events.push({ event, payload }); }
  async insertText(text: string) {
    this.inserted.push(text);
    if (this.insertFails) throw new Error('no focus');
    return null;
  }
  async replaceText(old: string, text: string, name: string) {
    this.replaced.push({ old, text, name });
    return null;
  }
  flowIdles() { return this.events.filter((e) => e.event === 'flow-idle').map((e) => e.payload); }
  pillMessages() { return this.events.filter((e) => e.event === 'pill-message').map((e) => e.payload); }
}

export function makeRig(overrides: Partial<RoundDeps> = {}) {
  const clock = new FakeClock();
  const audio = new FakeAudio();
  const service = new FakeService(clock);
  const host = new FakeHost();
  const history = new History();
  const banners = { error: null as string | null, notice: null as string | null };
  const words: string[] = [];
  const snippets = new Map<string, string>();
  const prefs = { language: 'en', consent: false, showWords: true };
  const controller = new RoundController({
    audio, service, host, history, clock,
    banners: { showError: (t) => { banners.error = t; }, showNotice: (t) => { banners.notice = t; } },
    vocabulary: {
      isEcho: (t, ms) => words.length > 0 && ms < 1500 && t.toLowerCase().replace(/[.,]/g, '').split(/\s+/).every((w) => words.includes(w)),
      saveWord: (t) => {
        const m = /^save the word (.+?)[.!]*$/i.exec(t);
        if (!m) return null;
        const listed = words.find((w) => w.toLowerCase() === m[1].toLowerCase());
        if (listed !== undefined) return { word: listed, added: false };
        words.push(m[1]);
        return { word: m[1], added: true };
      },
      expandSnippets: (t) => snippets.get(t.toLowerCase().replace(/[.!?]+$/, '')) ?? t,
    },
    prefs: { language: () => prefs.language, audioConsent: () => prefs.consent, showWords: () => prefs.showWords },
    ...overrides,
  });
  /** One push-to-talk round: press, speak, release, and wait for the end. */
  async function dictate(seconds = 1.5, opts: { rms?: number; voiced?: number } = {}) {
    controller.consolePress();
    await flush();
    audio.say(speech(seconds, opts.rms ?? 0.1), opts.voiced ?? 20);
    clock.advance(seconds * 1000);
    controller.release();
    await controller.whenIdle();
  }
  return { clock, audio, service, host, history, banners, words, snippets, prefs, controller, dictate };
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
