// Times push-to-talk rounds in the page, from the release to the `insert_text`
// call, against whatever service the page is configured for. The microphone
// is replaced by a take of synthetic speech-level audio of the asked length;
// everything after the release is the real code. The service must answer a
// different text each round, or the duplicate guard skips the insertion.
import { TakeRecorder } from '../../../src/engine/audio';
import { cleanUp } from '../../../src/engine/clean';
import { isEditCommand, isUndo, runCommand } from '../../../src/engine/commands';
import { History } from '../../../src/engine/history';
import { RoundController, type RoundAudio } from '../../../src/engine/round';
import type { ServiceClient } from '../../../src/engine/requests';
import { transcribe } from '../../../src/engine/transcribe';

export interface RoundFigures { total: number; prepare: number; transcribe: number; clean: number; insert: number }

function takeOf(seconds: number, rate = 48000): Float32Array[] {
  const chunks: Float32Array[] = [];
  const total = Math.round(seconds * rate);
  for (let done = 0; done < total; done += 4096) {
    const c = new Float32Array(Math.min(4096, total - done));
    for (let i = 0; i < c.length; i++) c[i] = 0.2 * Math.sin((2 * Math.PI * 180 * (done + i)) / rate) * (0.6 + 0.4 * Math.sin((done + i) / 3000));
    chunks.push(c);
  }
  return chunks;
}

export async function benchRounds(service: ServiceClient, seconds: number, rounds: number): Promise<RoundFigures[]> {
  // The engine's own take: chunks are prepared as they are pushed, before the release.
  let take: TakeRecorder | null = null;
  const audio: RoundAudio = {
    monitorRunning: { value: false },
    voicedFrames: { value: 0 },
    ensureMicrophone: async () => ({}),
    hasGraph: () => true,
    resumeContext: async () => {},
    wantsPreRoll: () => false,
    startTake: () => { take = new TakeRecorder(48000); },
    monitoredWholeTake: () => false,
    hasTake: () => take !== null,
    finishTake: () => {
      const finished = take?.finish() ?? null;
      take = null;
      return finished;
    },
    setLevel: () => {},
    startHandsfree: async () => ({ stop: () => {} }),
  };
  let released = 0;
  let insertedAt = 0;
  const controller = new RoundController({
    audio,
    history: new History(),
    banners: { showError: () => {}, showNotice: () => {} },
    host: { inHost: true, emit: () => {}, insertText: async () => { insertedAt = performance.now(); return null; } },
    service: {
      transcribe: (wav, lang, onHeaders) => transcribe(wav, lang, onHeaders, service),
      command: (t, c) => runCommand(t, c, service.postJson),
      clean: (request, onText) => cleanUp(request, onText, { vocabulary: { vocabulary: [], replacements: [] }, post: service.postJson }),
      uploadRoundAudio: () => {},
      isEditCommand,
      isUndo,
    },
    vocabulary: { isEcho: () => false, saveWord: () => null, expandSnippets: (t) => t },
    prefs: { language: () => 'en', audioConsent: () => false },
  });
  const chunks = takeOf(seconds);
  const figures: RoundFigures[] = [];
  for (let i = 0; i < rounds; i++) {
    controller.consolePress();
    await new Promise((ok) => setTimeout(ok, 0));
    for (const chunk of chunks) take!.push(chunk);
    released = performance.now();
    controller.release();
    await controller.whenIdle();
    const t = controller.lastTrace;
    figures.push({ total: insertedAt - released, prepare: t.prepare ?? NaN, transcribe: t.transcribe ?? NaN, clean: t.clean ?? NaN, insert: t.insert ?? NaN });
    await new Promise((ok) => setTimeout(ok, 20));
  }
  controller.dispose();
  return figures;
}
