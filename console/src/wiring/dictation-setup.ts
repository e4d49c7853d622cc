// Builds the console page's dictation: the audio engine, the round
// controller with the real service requests and host bridge, and the inputs
// that start and end rounds (the host's chord events, the Space key, window
// blur). Inside the host it also opens the microphone at once; in a plain
// browser the first press does.
import type { ReadonlySignal } from '@preact/signals';
import { emit, hostWindow, invoke, isHost, listen } from '../bridge/host';
import { createAudioEngine, createSileroVad, type AudioEngine, type AudioEngineDeps } from '../engine/audio';
import { showError, showNotice } from '../engine/banners';
import { cleanUp } from '../engine/clean';
import type { ConsentRecord } from '../engine/cloud';
import { isEditCommand, isUndo, runCommand } from '../engine/commands';
import { History } from '../engine/history';
import { language, timing } from '../engine/prefs';
import { RoundController, type RoundDeps } from '../engine/round';
import { uploadRoundAudio } from '../engine/round-audio';
import { transcribe } from '../engine/transcribe';
import { expandSnippet, isVocabularyEcho, saveWordCommand } from '../engine/vocabulary';
import type { DictationView } from '../views/dictation/context';
import { browserAudioDeps, pageVadBase } from './browser-audio';

export interface Dictation {
  controller: RoundController;
  history: History;
  audio: AudioEngine;
  /** What the views render and call. */
  view: DictationView;
  dispose(): void;
}

/** The part of the page's cloud records a round uses. */
export interface DictationCloud {
  readonly consent: ReadonlySignal<ConsentRecord>;
  refreshProfile(): Promise<void>;
}

export interface DictationOptions {
  /** The page's history list; a new one by default. */
  history?: History;
  /** The page's cloud records; without them no consent is on and nothing is refreshed. */
  cloud?: DictationCloud;
  /** Where the voice-activity files are; the page's own /vad/ by default, so it works offline. */
  vadBase?: string;
  /** Replaces parts of the audio engine's browser side (tests). */
  audioDeps?: Partial<AudioEngineDeps>;
  /** Replaces collaborators of the controller (benchmarks and tests). */
  deps?: Partial<RoundDeps>;
}

/** A target where Space is typed rather than taken. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  return el.tagName === 'TEXTAREA' || el.tagName === 'INPUT' || el.isContentEditable === true;
}

export function setupDictation(options: DictationOptions = {}): Dictation {
  const inHost = isHost();
  const history = options.history ?? new History();
  const cloud = options.cloud;
  let controller: RoundController | null = null;

  const audio = createAudioEngine({
    ...browserAudioDeps(),
    vad: createSileroVad(options.vadBase ?? pageVadBase()),
    engineState: () => controller?.state.value ?? 'idle',
    emit: (event, payload) => emit(event, payload),
    banners: { notice: showNotice, error: showError },
    showWindow: () => { hostWindow.show(); hostWindow.setFocus(); },
    ...options.audioDeps,
  });

  controller = new RoundController({
    audio,
    history,
    banners: { showError, showNotice },
    host: {
      inHost,
      emit: (event, payload) => emit(event, payload),
      insertText: (text) => invoke('insert_text', { text }),
    },
    service: {
      transcribe: (wav, lang, onHeaders) => transcribe(wav, lang, onHeaders),
      command: (transcript, current) => runCommand(transcript, current),
      clean: (request, onText) => cleanUp(request, onText),
      // Not awaited: its answer and any failure are of no use to the round.
      uploadRoundAudio: (upload) => uploadRoundAudio(upload),
      isEditCommand,
      isUndo,
    },
    vocabulary: {
      isEcho: (transcript, ms) => isVocabularyEcho(transcript, ms),
      saveWord: (transcript) => saveWordCommand(transcript),
      expandSnippets: (text) => expandSnippet(text),
    },
    prefs: {
      language: () => language.value,
      audioConsent: () => {
        const given = cloud?.consent.value ?? {};
        return given.storage === true || given.audioEval === true;
      },
    },
    hooks: { profileRefresh: () => { void cloud?.refreshProfile(); } },
    ...options.deps,
  });
  const round = controller;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.code !== 'Space' || isTextTarget(e.target)) return;
    e.preventDefault();
    if (!e.repeat) round.consolePress();
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.code !== 'Space' || isTextTarget(e.target)) return;
    e.preventDefault();
    round.release();
  };
  const onBlur = () => round.release();
  addEventListener('keydown', onKeyDown);
  addEventListener('keyup', onKeyUp);
  addEventListener('blur', onBlur);
  const unlisten = [
    listen('ptt-press', (context) => round.pttPress(context)),
    listen('ptt-release', () => round.release()),
  ];

  if (inHost) void audio.startup().catch(() => {});

  const view: DictationView = { controller: round, history, level: audio.level, micBlocked: audio.blocked, timingShown: timing, inHost };

  return {
    controller: round,
    history,
    audio,
    view,
    dispose() {
      removeEventListener('keydown', onKeyDown);
      removeEventListener('keyup', onKeyUp);
      removeEventListener('blur', onBlur);
      for (const stop of unlisten) stop();
      round.dispose();
      void audio.dispose();
    },
  };
}
