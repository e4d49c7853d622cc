// What the round controller needs from the world, one interface per
// collaborator: the microphone, the service requests, the host bridge, the
// vocabulary, the preferences, the banners, the feature hooks and the clock.
// The page wires the real ones; the tests pass in-memory fakes.
import type { HandsfreeCallbacks, Take } from '../audio/types';
import type { CleanOutcome, CleanRequest } from '../clean';
import type { History, HistoryEntry } from '../history';
import type { PillMessageKind } from '../../texts/dictation';
import type { TranscribeOutcome } from '../transcribe';
import type { TakeStream } from '../transcribe-stream';

export type { EngineState, HandsfreeCallbacks as HandsfreeHandlers, Take as TakeAudio } from '../audio/types';
export type { CleanOutcome, CleanRequest } from '../clean';
export type { TranscribeOutcome } from '../transcribe';
export type { StreamOutcome, TakeStream } from '../transcribe-stream';

export interface RoundTiming {
  total: number;
  stt: number;
  sttServer?: number;
  ttft?: number;
  process: number;
}

/** A failure (or an applied edit) the pill says in words for a moment. */
export interface PillMessage { kind: PillMessageKind; detail?: string }

export interface LastInsertion { text: string; at: number; ctx: string }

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
  /** Creates the take (chunks flow into it) and zeroes the voiced frame count; `onSamples`
   *  gets its 16 kHz samples as they become final, the pre-roll's first. */
  startTake(options: { preRoll: boolean; onSamples?: (pcm: Int16Array) => void }): void;
  /** True when the speech monitor ran from the latest take's start without a stop, so
   *  `voicedFrames` counts the whole take; stays readable after the take is finished. */
  monitoredWholeTake(): boolean;
  hasTake(): boolean;
  /** Detaches and finishes the take; null when none exists. */
  finishTake(): Take | null;
  setLevel(level: number): void;
  startHandsfree(handlers: HandsfreeCallbacks): Promise<{ stop(): Promise<void> | void }>;
}

export interface RoundAudioUpload {
  audio: Blob; raw: string; final: string; language: string; totalMs: number; sttPath: 'batch' | 'stream';
  /** The service's id of the round, when it gave one. */
  roundId?: string;
}

/** The service requests. None of them throws: failures come back as values. */
export interface RoundService {
  /** `onHeaders` is called the moment the response headers arrive. */
  transcribe(wav: Blob, language: string, onHeaders: () => void): Promise<TranscribeOutcome>;
  /** A take sent while it is spoken (see ../transcribe-stream); absent: whole takes only. */
  openStream?(language: string, onPartial: (text: string) => void): TakeStream;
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
  emit(event: 'pill-message', payload: PillMessage): void;
  /** The last words heard so far of the take being recorded, for the pill. */
  emit(event: 'mic-words', payload: string): void;
  insertText(text: string): Promise<unknown>;
  /** A spoken edit's result over `old`, the last insertion, where it still is in the field
   *  (the host checks; else the result goes on the clipboard). `name` is the command's. */
  replaceText?(old: string, text: string, name: string): Promise<unknown>;
}

export interface RoundVocabulary {
  /** True when the echo guard discards the transcript. */
  isEcho(transcript: string, durationMs: number): boolean;
  /** The save-word command when it applied, else null: the word as the list now holds it,
   *  and whether this command added it (false: the list had it already, in any case). */
  saveWord(transcript: string): { word: string; added: boolean } | null;
  expandSnippets(text: string): string;
}

export interface RoundPrefs {
  language(): string;
  /** Whether a round-audio consent (`storage` or `audioEval`) is on. */
  audioConsent(): boolean;
  /** Whether the pill shows the words heard while speaking (on when absent). */
  showWords?(): boolean;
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
  /** A dictated round's history entry, with whether the service said it kept the round. */
  /** `app` is the application dictated into, absent for console presses and handsfree rounds. */
  roundRecorded(entry: HistoryEntry, report: { stored?: boolean; speechMs: number; app?: string }): void;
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

/** Local timing of one push-to-talk round, for the benchmark: everything the
 *  page does itself between the release and the insertion. */
export interface RoundTrace {
  prepare?: number;
  transcribe?: number;
  clean?: number;
  insert?: number;
  /** The transcript came from the take's stream, not from the whole take sent at the release. */
  streamed?: boolean;
}
