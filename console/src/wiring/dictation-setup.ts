// Builds the console page's dictation: the audio engine, the round
// controller with the real service requests and host bridge, and the inputs
// that start and end rounds (the host's chord events, the Space key, window
// blur). Inside the host it also opens the microphone at once; in a plain
// browser the first press does.
import { effect, type ReadonlySignal } from '@preact/signals';
import { emit, invoke, isHost, listen, showAndFocusWindow } from '../bridge/host';
import { createAudioEngine, createSileroVad, type AudioEngine, type AudioEngineDeps } from '../engine/audio';
import type { Banners } from '../engine/banners';
import { cleanUp } from '../engine/clean';
import type { ConsentRecord } from '../engine/cloud';
import { isEditCommand, isUndo, runCommand } from '../engine/commands';
import { History } from '../engine/history';
import { DOWNLOAD_URL_LIFETIME_MS, HistoryTools } from '../engine/history-tools';
import { Learning } from '../engine/learning';
import { deployment } from '../engine/deployment';
import { heardLanguage, languageOffer } from '../engine/languages';
import type { PostJson, ServiceClient } from '../engine/requests';
import { devLog } from '../log';
import { PendingRounds } from '../engine/history-pending';
import { loadServiceHistory } from '../engine/history-load';
import { hostStatus, missingServiceAddress } from '../engine/host-status';
import type { KeyValueStore, Prefs } from '../engine/prefs';
import type { Scratchpad } from '../engine/scratchpad';
import { RoundController, type RoundDeps } from '../engine/round';
import { uploadRoundAudio } from '../engine/round-audio';
import { transcribe } from '../engine/transcribe';
import { openTakeStream, streamUrl } from '../engine/transcribe-stream';
import { expandSnippet, isVocabularyEcho, saveWordCommand, wordListEntries } from '../engine/vocabulary';
import { texts } from '../texts/console';
import { AUDIO_MESSAGES, historyTexts } from '../texts/dictation';
import type { DictationView } from '../views/dictation/context';
import { browserAudioDeps, pageVadBase } from './browser-audio';

export interface Dictation {
  controller: RoundController;
  history: History;
  /** Rounds the service could not store yet. */
  pending: PendingRounds;
  /** Without an account: the stored rounds from the local service, once at start. */
  loadLocalHistory(): Promise<void>;
  tools: HistoryTools;
  learning: Learning;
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
  /** The service's requests, with the page's token. */
  service: ServiceClient;
  /** The page's banners. */
  banners: Banners;
  /** The page's preferences. */
  prefs: Prefs;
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
  /** Where the rounds waiting to be saved are kept; memory only without it. */
  store?: KeyValueStore | null;
  /** The console's own page for dictations: it takes the text while it has the focus. */
  scratchpad?: Scratchpad;
}

/** Puts text on the clipboard; where the asynchronous clipboard is missing
 *  (an internal scheme the web view does not count as secure), through a
 *  hidden text area and the copy command. */
export async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) { await navigator.clipboard.writeText(text); return; }
  } catch { /* fall through to the copy command */ }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const done = document.execCommand('copy');
  area.remove();
  if (!done) throw new Error('copy refused');
}

/** A plain GET without the console's headers: the link carries its own permission. */
async function download(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`download failed: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** Offers the bytes as a download through a temporary link; its object
 *  address is released 30 s later, long after the download has started. */
function saveInBrowser(bytes: Uint8Array, filename: string): void {
  downloadBlob(new Blob([bytes as BlobPart], { type: 'audio/wav' }), filename);
}

/** A browser download of `blob` through a temporary link. */
function downloadBlob(blob: Blob, filename: string): void {
  const href = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = href;
  link.download = filename;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(href), DOWNLOAD_URL_LIFETIME_MS);
}

/** The words of `words` the service's English word list holds, lower-cased; null when the
 *  service has no list (503) or does not answer, and learning keeps every new word. */
async function knownWords(postJson: PostJson, words: readonly string[]): Promise<ReadonlySet<string> | null> {
  try {
    const response = await postJson('/api/known-words', { words });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      return null;
    }
    const body: unknown = await response.json();
    const known = body && typeof body === 'object' ? (body as Record<string, unknown>).known : undefined;
    if (!Array.isArray(known)) return null;
    return new Set(known.filter((w): w is string => typeof w === 'string').map((w) => w.toLowerCase()));
  } catch {
    return null; // no service to ask: the rule without the list applies
  }
}

/** A target where Space is typed rather than taken. */
function isTextTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  return el.tagName === 'TEXTAREA' || el.tagName === 'INPUT' || el.isContentEditable === true;
}

export function setupDictation(options: DictationOptions): Dictation {
  const { service, banners, prefs } = options;
  const { showError, showNotice } = banners;
  const { autolearn, keepClipboard, language, microphone, myWords, setMyWords, showWords, timing, watch } = prefs;
  const inHost = isHost();
  const history = options.history ?? new History();
  const cloud = options.cloud;
  let controller: RoundController | null = null;
  const pending = new PendingRounds({ store: options.store ?? null, postJson: service.postJson });
  const stopWaiting = effect(() => { history.waiting.value = pending.count.value; });

  const audio = createAudioEngine({
    ...browserAudioDeps(),
    vad: createSileroVad(options.vadBase ?? pageVadBase()),
    engineState: () => controller?.state.value ?? 'idle',
    microphoneId: () => microphone.peek(),
    emit: (event, payload) => emit(event, payload),
    banners: {
      notice: showNotice,
      // A microphone that went away is said on the pill too (the host shows it for a moment).
      error: (text) => {
        showError(text);
        if (text === AUDIO_MESSAGES.lost) emit('pill-message', { kind: 'microphone', detail: text });
      },
    },
    showWindow: showAndFocusWindow,
    ...options.audioDeps,
  });

  controller = new RoundController({
    audio,
    history,
    banners: { showError, showNotice },
    host: {
      inHost,
      emit: (event, payload) => emit(event, payload),
      insertText: async (text) => {
        // Asked at the insertion, when the chord's key grab is over and the window has its focus back.
        if (options.scratchpad?.takes()) { options.scratchpad.insert(text); return; }
        await invoke('insert_text', { text, keep_case: wordListEntries(myWords.value), keep_clipboard: keepClipboard.value });
      },
      replaceText: (old, text, name) => invoke('replace_text', { old, text, name }),
    },
    service: {
      // The word list as it is when the take is sent, so that the recogniser hears the user's words.
      transcribe: (wav, lang, onHeaders) => transcribe(wav, lang, onHeaders, service, wordListEntries(myWords.value)),
      openStream: (lang, onPartial) => openTakeStream({
        url: streamUrl(service.baseUrl, location.href), token: service.token, language: lang, onPartial, vocabulary: wordListEntries(myWords.value),
      }),
      command: (transcript, current) => runCommand(transcript, current, service.postJson),
      clean: (request, onText) => cleanUp(request, onText, { post: service.postJson, prefs }),
      // Not awaited: its answer and any failure are of no use to the round.
      uploadRoundAudio: (upload) => uploadRoundAudio(upload, service.postForm),
      isEditCommand,
      isUndo,
    },
    vocabulary: {
      isEcho: (transcript, ms) => isVocabularyEcho(transcript, ms, myWords.value),
      saveWord: (transcript) => saveWordCommand(transcript, prefs),
      expandSnippets: (text) => expandSnippet(text, prefs.snippets.value),
    },
    prefs: {
      // The choice as the service's engine hears it (a stored one it does not hear gives its first).
      language: () => heardLanguage(language.value, languageOffer(deployment.value)),
      showWords: () => showWords.value,
      audioConsent: () => {
        const given = cloud?.consent.value ?? {};
        return given.storage === true || given.audioEval === true;
      },
    },
    hooks: {
      profileRefresh: () => { void cloud?.refreshProfile(); },
      // The service said whether it kept the round: the console keeps what it could not,
      // and a service that stores again gets what was waiting.
      roundRecorded: (entry, report) => {
        if (report.stored === false) {
          if (!pending.add(entry, report.speechMs, report.app)) showError(historyTexts.queueFull);
        } else if (report.stored === true && pending.count.value > 0) {
          void pending.flush();
        }
      },
    },
    ...options.deps,
  });
  const round = controller;

  const learning = new Learning({
    autolearn,
    watch,
    wordList: () => wordListEntries(myWords.value),
    setWordList: (text) => setMyWords(text),
    writtenText: round.writtenText,
    lastInsertion: round.lastInsertion,
    context: round.context,
    showNotice,
    now: () => Date.now(),
    knownWords: (words) => knownWords(service.postJson, words),
  });
  round.setHooks({
    autolearnCheck: () => { learning.checkWritten().catch((error: unknown) => devLog.detail('learning: the check at a press', error)); },
    setLearningBaseline: (text) => learning.setBaseline(text),
  });
  const tools = new HistoryTools({
    history,
    setWritten: (text) => round.setWritten(text),
    editWritten: (text) => { round.writtenText.value = text; },
    learning,
    postJson: service.postJson,
    // A stored transcript has no foreground application and no recording length to send.
    clean: (raw, roundId) => cleanUp({ transcript: raw, context: '', ...(roundId !== undefined && { roundId }) }, undefined, { post: service.postJson, prefs }),
    download,
    expandSnippets: (text) => expandSnippet(text, prefs.snippets.value),
    pending,
    copyText,
    inHost,
    saveInHost: async (b64, filename) => {
      const path = await invoke('save_audio', { b64, filename });
      if (typeof path !== 'string' || path === '') throw new Error('the host saved nothing');
      return path;
    },
    saveInBrowser,
    saveTextInHost: async (text, filename, format) => {
      const path = await invoke('save_history', { text, filename, format });
      if (typeof path !== 'string' || path === '') throw new Error('the host saved nothing');
      return path;
    },
    saveTextInBrowser: (text, filename, format) =>
      downloadBlob(new Blob([text], { type: format === 'markdown' ? 'text/markdown' : 'application/json' }), filename),
    showError,
    showNotice,
    profileRefresh: () => { void cloud?.refreshProfile(); },
  });

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.code !== 'Space' || isTextTarget(e.target)) return;
    e.preventDefault();
    if (!e.repeat) round.consolePress();
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.code !== 'Space' || isTextTarget(e.target)) return;
    e.preventDefault();
    round.pageRelease();
  };
  const onBlur = () => round.pageRelease();
  addEventListener('keydown', onKeyDown);
  addEventListener('keyup', onKeyUp);
  addEventListener('blur', onBlur);
  const unlisten = [
    listen('ptt-press', (context) => round.pttPress(context)),
    listen('ptt-release', () => round.release()),
    // After the press's ptt-press, which has just set the context it is checked against.
    listen('box-text', (text) => learning.boxText(text)),
    listen('paste-copied', (text) => round.pasteCopied(text)),
    // The tray's "Handsfree" check item.
    listen('handsfree-set', (payload) => {
      const on = payload && typeof payload === 'object' ? (payload as Record<string, unknown>).on : undefined;
      if (typeof on === 'boolean') void round.setHandsfree(on);
    }),
  ];
  // The host's tray follows handsfree mode, whichever way it was switched.
  const stopHandsfreeReport = inHost ? effect(() => { emit('handsfree', { on: round.handsfree.value }); }) : () => {};

  if (inHost) void audio.startup().catch(() => {});

  /** Loads the local service's rounds; a service that is down is said once, and the load
   *  runs again when the host sees the service come back. */
  let loadedLocal = false;
  let downMessage: string | null = null;
  let stopRetryLoad: () => void = () => {};
  async function loadLocalHistory(): Promise<void> {
    const outcome = await loadServiceHistory({ history, get: service.getFrom, waiting: () => pending.entries() });
    // What waits is sent now whatever the load said: the queue waits and tries again by itself.
    if (pending.count.value > 0) void pending.flush();
    if (outcome === 'loaded') {
      loadedLocal = true;
      history.notLoaded.value = null;
      // The service is back: its message no longer holds.
      if (downMessage !== null && banners.error.peek() === downMessage) showError(null);
      stopRetryLoad();
      return;
    }
    const first = history.notLoaded.value === null;
    history.notLoaded.value = outcome === 'store-down' ? historyTexts.storeDown
      : outcome === 'not-listed' ? historyTexts.notListed : historyTexts.notLoaded;
    // The host's own banner already says the service is missing; say it here only when it does not.
    if (first && outcome === 'service-down' && missingServiceAddress() === null) {
      downMessage = texts.host.serviceMissing(service.baseUrl || location.origin) + texts.host.serviceMissingHint;
      showError(downMessage);
    }
    if (first && inHost) {
      stopRetryLoad = effect(() => {
        if (hostStatus.value?.service === 'running' && !loadedLocal && history.notLoaded.peek() !== null) void loadLocalHistory();
      });
    }
  }

  // The banner that said the service was not running goes once the host finds it answering.
  const stopServiceBanner = effect(() => {
    const status = hostStatus.value;
    if (status?.service === 'running' && banners.error.value === texts.host.serviceMissing(status.serviceAddress)) showError(null);
  });

  const view: DictationView = { controller: round, history, tools, learning, level: audio.level, micBlocked: audio.blocked, timingShown: timing, inHost };

  return {
    controller: round,
    history,
    pending,
    loadLocalHistory,
    tools,
    learning,
    audio,
    view,
    dispose() {
      stopServiceBanner();
      stopHandsfreeReport();
      removeEventListener('keydown', onKeyDown);
      removeEventListener('keyup', onKeyUp);
      removeEventListener('blur', onBlur);
      for (const stop of unlisten) stop();
      round.dispose();
      learning.dispose();
      tools.dispose();
      pending.dispose();
      stopWaiting();
      stopRetryLoad();
      void audio.dispose();
    },
  };
}
