// Builds the console page's dictation engine: the audio engine, the round
// controller with the real service requests and host bridge, and the inputs
// that start and end rounds (the host's chord events, the Space key, window
// blur). Inside the host it also opens the microphone at once; in a plain
// browser the first press does.
import { emit, hostWindow, invoke, isHost, listen } from '../bridge/host';
import { browserAudioDeps, createAudioEngine, createSileroVad, type AudioEngine, type AudioEngineDeps } from '../engine/audio';
import { showError, showNotice } from '../engine/banners';
import { cleanUp } from '../engine/clean';
import { consent, refreshProfile, setHistoryReplacer } from '../engine/cloud';
import { isEditCommand, isUndo, runCommand } from '../engine/commands';
import { History } from '../engine/history';
import { language, timing } from '../engine/prefs';
import { postForm } from '../engine/requests';
import { pageRound, roundAudioForm, RoundController, type RoundDeps } from '../engine/round';
import { transcribe } from '../engine/transcribe';
import { expandSnippet, isVocabularyEcho, saveWordCommand } from '../engine/vocabulary';
import { provideDictation } from '../views/dictation/engine';

export interface Dictation {
  controller: RoundController;
  history: History;
  audio: AudioEngine;
  dispose(): void;
}

export interface DictationOptions {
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
  const history = new History();
  let controller: RoundController | null = null;

  const audio = createAudioEngine({
    ...browserAudioDeps(),
    vad: createSileroVad(options.vadBase ?? new URL('/vad/', location.href).href),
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
      uploadRoundAudio: (upload) => { postForm('/api/round-audio', roundAudioForm(upload)).catch(() => {}); },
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
      audioConsent: () => consent.value.storage === true || consent.value.audioEval === true,
    },
    hooks: { profileRefresh: () => { void refreshProfile(); } },
    ...options.deps,
  });
  const round = controller;
  setHistoryReplacer((entries) => history.replace(entries));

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

  pageRound.value = round;
  provideDictation({ controller: round, history, level: audio.level, micBlocked: audio.blocked, timingShown: timing, inHost });

  return {
    controller: round,
    history,
    audio,
    dispose() {
      removeEventListener('keydown', onKeyDown);
      removeEventListener('keyup', onKeyUp);
      removeEventListener('blur', onBlur);
      for (const stop of unlisten) stop();
      provideDictation(null);
      pageRound.value = null;
      setHistoryReplacer(null);
      round.dispose();
      void audio.dispose();
    },
  };
}
