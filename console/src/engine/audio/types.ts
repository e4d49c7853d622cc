import type { ReadonlySignal } from '@preact/signals';
import type { VadFactory } from './vad';

/** The round controller's state; the audio engine only reads it. */
export type EngineState = 'idle' | 'recording' | 'transcribing' | 'cleaning';

/** The console's two message slots. */
export interface Banners {
  notice(text: string): void;
  error(text: string): void;
}

/** The parts of the browser the engine works with; tests and other hosts pass their own. */
export interface AudioEngineDeps {
  media: Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices' | 'addEventListener' | 'removeEventListener'>;
  createContext: () => AudioContext;
  vad: VadFactory;
  /** Read lazily: the controller that owns the state is usually built after the engine. */
  engineState: () => EngineState;
  /** The chosen input's device id, "" for the system's default; read at each opening. */
  microphoneId?: () => string;
  /** Emits to the other windows; a no-op outside the host. */
  emit: (event: 'mic-spectrum', payload: number[]) => void;
  banners: Banners;
  /** Shows and focuses the console window (inside the host). */
  showWindow: () => void;
  /** The microphone permission state; rejects where the browser cannot tell. */
  queryPermission: () => Promise<PermissionState>;
  now: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (id: number) => void;
}

/** A finished push-to-talk take, with what the round needs worked out while it recorded. */
export interface Take {
  sampleRate: number;
  durationMs: number;
  /** The loudest 100 ms window's RMS at the capture rate. */
  peakRms: number;
  /** The take resampled to 16 kHz as the WAV the service receives. */
  wav: Blob;
  /** The joined chunks at the capture rate. */
  readonly samples: Float32Array;
}

export interface HandsfreeCallbacks {
  onSpeechStart(): void;
  /** Voice level 0..1 of each 96 ms detector frame. */
  onFrame(level: number): void;
  /** One utterance as 16 kHz samples, with its pre-speech padding and trailing frames. */
  onSpeechEnd(samples: Float32Array): void;
  /** The utterance that began with the last speech start was too short to keep and is gone. */
  onSpeechDropped(): void;
  /** The utterance's 16 kHz samples while it is spoken, from its speech start (its padding
   *  first): joined, they are the samples its speech end delivers. */
  onSpeechAudio?(samples: Float32Array): void;
}

export interface HandsfreeDetector {
  /** Drops an unfinished utterance and closes the detector's own microphone stream. */
  stop(): Promise<void>;
}

export interface AudioEngine {
  /** Set when the microphone cannot be opened, cleared when it opens. */
  readonly blocked: ReadonlySignal<boolean>;
  /** Voice level 0..1 for the record button. */
  readonly level: ReadonlySignal<number>;
  readonly monitorRunning: ReadonlySignal<boolean>;
  readonly speechProbability: ReadonlySignal<number>;
  /** Monotonic milliseconds of the latest frame with probability ≥ 0.5 (−Infinity before any). */
  readonly lastVoicedAt: ReadonlySignal<number>;
  /** Monitor frames ≥ 0.5 since the current take started. */
  readonly voicedFrames: ReadonlySignal<number>;
  /** The latest twelve bands (unrounded), for the onboarding microphone test. */
  readonly spectrum: ReadonlySignal<readonly number[]>;

  /** The open stream, opening it (and building the graph) when needed; null when it cannot be had. */
  ensureMicrophone(): Promise<MediaStream | null>;
  /** The audio inputs the page can list (names only once the microphone was granted). */
  microphones(): Promise<{ id: string; label: string }[]>;
  /** Opens the input `microphoneId` names now, in place of the open one, once the engine is idle. */
  switchMicrophone(): void;
  hasGraph(): boolean;
  /** The graph's sample rate, or 48000 when there is no graph. */
  sampleRate(): number;
  /** Resumes a suspended audio context and waits for it; failures are ignored. */
  resumeContext(): Promise<void>;
  /** True when a take should start with the pre-roll: monitor not running or speech in the last 1200 ms. */
  wantsPreRoll(): boolean;
  /** `onSamples` gets the take's 16 kHz samples as they become final (see TakeRecorder). */
  startTake(options: { preRoll: boolean; onSamples?: (pcm: Int16Array) => void }): void;
  /** True when the monitor has run since the latest take started, so `voicedFrames` covers
   *  all of it (a monitor that became ready mid-take has heard only its end). */
  monitoredWholeTake(): boolean;
  hasTake(): boolean;
  /** Detaches and finishes the take; null when none exists. */
  finishTake(): Take | null;
  setLevel(level: number): void;

  /** Start-up inside the host: permission check, microphone, speech monitor, spectrum loop. */
  startup(): Promise<void>;
  startSpeechMonitor(): Promise<void>;
  startSpectrum(): void;
  stopSpectrum(): void;
  /** Creates the handsfree detector (stopping a previous one); rejects with the failure. */
  startHandsfree(callbacks: HandsfreeCallbacks): Promise<HandsfreeDetector>;
  dispose(): Promise<void>;
}
