import { describe, expect, test } from 'vitest';
import { applyHostStatus, hostStatus } from '../../src/engine/host-status';
import { timingLine } from '../../src/engine/round';
import { deferred, flush, makeRig, speech } from '../fakes/round-fakes';

describe('push-to-talk round', () => {
  test('a held press becomes one cleaned insertion, a history row, a timing record and one flow-idle', async () => {
    const r = makeRig();
    r.service.transcripts = ['hello there'];
    r.controller.pttPress('Text Editor — ' + 'x'.repeat(100));
    await flush();
    expect(r.controller.state.value).toBe('recording');
    expect(r.controller.statusText.value).toBe('Listening — release to transcribe');
    r.audio.say(speech(1.5));
    r.controller.release();
    await r.controller.whenIdle();

    expect(r.service.transcribeCalls).toEqual([{ size: 44 + 2 * 24000, language: 'en' }]);
    expect(r.service.cleanCalls).toEqual([{ transcript: 'hello there', context: ('Text Editor — ' + 'x'.repeat(100)).slice(0, 80), speechMs: 1500 }]);
    expect(r.host.inserted).toEqual(['Hello there.']);
    expect(r.history.entries.value).toEqual([{ at: r.clock.epoch, raw: 'hello there', final: 'Hello there.', text: 'Hello there.' }]);
    expect(r.controller.writtenText.value).toBe('Hello there.');
    expect(r.controller.heard.value).toBe('hello there');
    expect(r.controller.lastInsertion.value.ctx).toHaveLength(80);
    expect(r.controller.timing.value).toEqual({ total: 450, stt: 300, sttServer: 120, ttft: 50, process: 150 });
    expect(r.host.flowIdles()).toEqual([{ ms: 450 }]);
    expect(r.controller.state.value).toBe('idle');
    expect(r.banners.error).toBeNull();
  });

  test.each<[string, { seconds: number; rms?: number; voiced?: number }]>([
    ['a tap under 300 ms', { seconds: 0.25 }],
    ['a silent hold', { seconds: 2, rms: 0.002 }],
    ['too few voiced frames while the monitor runs', { seconds: 2, voiced: 4 }],
  ])('%s is rejected without a request', async (_name, o) => {
    const r = makeRig();
    await r.dictate(o.seconds, { rms: o.rms, voiced: o.voiced });
    expect(r.banners.error).toBe('No speech captured — keep holding while you talk.');
    expect(r.service.transcribeCalls).toEqual([]);
    expect(r.host.flowIdles()).toEqual([null]);
    expect(r.controller.state.value).toBe('idle');
    expect(r.audio.take).toBeNull();
  });

  test('under voxlet --toggle an empty take asks to keep talking, not to keep holding', async () => {
    applyHostStatus({ tray: true, service: 'running', serviceAddress: 'http://127.0.0.1:8787', toggle: true });
    try {
      const r = makeRig();
      await r.dictate(0.25, {});
      expect(r.banners.error).toBe('No speech captured — keep talking until you stop the recording.');
    } finally {
      hostStatus.value = null;
    }
  });

  // The chord's key grab takes the keyboard from a focused console for the whole hold, which
  // the page sees as a blur; only the host's release may end a chord round.
  test.each<[string, (r: ReturnType<typeof makeRig>) => void, number]>([
    ['a chord press survives the page losing the focus', (r) => r.controller.pttPress('Voxlet'), 1],
    ['a console press ends when the page loses the focus', (r) => r.controller.consolePress(), 0],
  ])('%s', async (_name, pressWith, cleanCalls) => {
    const r = makeRig();
    r.service.transcripts = ['hello there'];
    pressWith(r);
    await flush();
    r.controller.pageRelease();
    r.audio.say(speech(1.5));
    await flush();
    expect(r.controller.state.value).toBe(cleanCalls ? 'recording' : 'idle');
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.service.cleanCalls).toHaveLength(cleanCalls);
    expect(r.host.flowIdles()).toHaveLength(1);
  });

  test('without a speech monitor the voiced-frame check is skipped and the pre-roll always leads', async () => {
    const r = makeRig();
    r.audio.monitorRunning.value = false;
    r.audio.pre = speech(1);
    r.controller.consolePress();
    await flush();
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.service.transcribeCalls).toHaveLength(1);
    expect(r.host.inserted).toHaveLength(1);
  });

  test('a monitor that became ready during the take does not reject it for the frames it missed', async () => {
    const r = makeRig();
    r.audio.monitorRunning.value = false;
    r.controller.consolePress();
    await flush();
    r.audio.monitorRunning.value = true;
    r.audio.say(speech(1), 2);
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.service.transcribeCalls).toHaveLength(1);
    expect(r.banners.error).toBeNull();
  });

  test.each([
    ['recent speech', true, 1],
    ['no recent speech', false, 0],
  ])('the pre-roll is prepended only after %s', async (_name, recent, calls) => {
    const r = makeRig();
    r.audio.pre = speech(1);
    r.audio.recentSpeech = recent;
    r.controller.consolePress();
    await flush();
    r.audio.voicedFrames.value = 10;
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.service.transcribeCalls).toHaveLength(calls);
  });

  test('a press while busy and its release are ignored; the running round finishes normally', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    r.service.transcripts = [async () => { await gate.promise; return { ok: true, text: 'first round' }; }];
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1));
    r.controller.release();
    await flush();
    expect(r.controller.state.value).toBe('transcribing');
    expect(r.controller.statusText.value).toBe('Transcribing');

    r.banners.error = 'kept';
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1));
    r.controller.release();
    await flush();
    expect(r.audio.take).toBeNull();
    expect(r.banners.error).toBe('kept');

    gate.resolve();
    await r.controller.whenIdle();
    expect(r.service.transcribeCalls).toHaveLength(1);
    expect(r.host.inserted).toEqual(['First round.']);
    expect(r.host.flowIdles()).toEqual([{ ms: expect.any(Number) }]);
  });

  test('holding for two minutes shows the limit and carries on with what was said', async () => {
    const r = makeRig();
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(2));
    r.clock.advance(120_000);
    expect(r.banners.error).toBe('Recording limit reached (2 min) — transcribing what you said.');
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['Hello world.']);
    r.controller.release();
    await flush();
    expect(r.service.transcribeCalls).toHaveLength(1);
    expect(r.host.flowIdles()).toHaveLength(1);
  });

  test('the same text twice within 3000 ms is inserted once but listed twice; later it is inserted again', async () => {
    const r = makeRig();
    r.service.transcripts = ['same', 'same', 'same'];
    await r.dictate();
    await r.dictate(); // 1.5 s of holding plus the round: still inside the window
    expect(r.host.inserted).toEqual(['Same.']);
    expect(r.history.entries.value.map((e) => e.final)).toEqual(['Same.', 'Same.']);
    r.clock.advance(3000);
    await r.dictate();
    expect(r.host.inserted).toEqual(['Same.', 'Same.']);
    expect(r.host.flowIdles()).toHaveLength(3);
  });

  test('a paste the field never received is no insertion: the same text again is pasted, a stray report changes nothing', async () => {
    const r = makeRig();
    r.service.transcripts = ['same', 'same', 'other'];
    await r.dictate();
    r.controller.pasteCopied('Something else.');
    r.controller.pasteCopied(null);
    expect(r.controller.lastInsertion.value.text).toBe('Same.');
    r.controller.pasteCopied('Same.');
    expect(r.controller.lastInsertion.value).toEqual({ text: '', at: 0, ctx: '' });
    await r.dictate(); // inside the duplicate window, yet the first never arrived
    expect(r.host.inserted).toEqual(['Same.', 'Same.']);
  });

  test('a save-word round saves, notifies and inserts nothing, also for a word already listed', async () => {
    const r = makeRig();
    r.service.transcripts = ['hello', 'save the word Acme.', 'save the word Acme.'];
    await r.dictate();
    await r.dictate();
    r.clock.advance(5000);
    await r.dictate();
    // The second time the word is listed already, in whatever case: nothing new is saved.
    expect(r.banners.notice).toBe('Already in My Words: Acme');
    expect(r.host.flowIdles().slice(1)).toEqual([{ saved: 'Acme' }, { saved: 'Acme' }]);
    expect(r.host.inserted).toEqual(['Hello.']);
    expect(r.history.entries.value).toHaveLength(1);
    expect(r.controller.writtenText.value).toBe('Hello.');
    expect(r.controller.heard.value).toBe('save the word Acme.');
    expect(r.service.cleanCalls).toHaveLength(1);
  });

  test('an edit command reworks the written text; undo restores it locally; a second undo goes to the service', async () => {
    const r = makeRig();
    r.service.transcripts = ['hello world', 'make it uppercase', 'undo', 'undo'];
    r.service.commandWith = (t, current) => (t.startsWith('make') ? current.toUpperCase() : null);
    await r.dictate();
    await r.dictate();
    expect(r.service.commandCalls).toEqual([{ transcript: 'make it uppercase', current: 'Hello world.' }]);
    expect(r.controller.writtenText.value).toBe('HELLO WORLD.');
    expect(r.history.entries.value.map((e) => e.text)).toEqual(['HELLO WORLD.']);
    expect(r.host.inserted).toEqual(['Hello world.']);
    expect(r.controller.timing.value).toEqual({ total: 500, stt: 300, sttServer: 120, process: 200 });

    await r.dictate();
    expect(r.controller.writtenText.value).toBe('Hello world.');
    expect(r.history.entries.value[0].text).toBe('Hello world.');
    expect(r.service.commandCalls).toHaveLength(1);

    // No previous text left: the service gets it, declines, and it is dictation.
    await r.dictate();
    expect(r.service.commandCalls.map((c) => c.transcript)).toEqual(['make it uppercase', 'undo']);
    expect(r.host.inserted).toEqual(['Hello world.', 'Undo.']);
    expect(r.host.flowIdles()).toEqual([{ ms: 450 }, { ms: 500 }, null, { ms: 650 }]);
    // Both edits went to the field, each over the text the one before left there.
    expect(r.host.replaced).toEqual([
      { old: 'Hello world.', text: 'HELLO WORLD.', name: 'make it uppercase' },
      { old: 'HELLO WORLD.', text: 'Hello world.', name: 'undo' },
    ]);
  });

  test('an edit of text that never went into a field (a console press outside the host) is not sent there', async () => {
    const r = makeRig();
    r.host.inHost = false;
    r.service.transcripts = ['hello world', 'make it uppercase'];
    r.service.commandWith = (_t, current) => current.toUpperCase();
    await r.dictate();
    await r.dictate();
    expect(r.controller.writtenText.value).toBe('HELLO WORLD.');
    expect(r.host.replaced).toEqual([]);
  });

  test.each<[string, (r: ReturnType<typeof makeRig>) => void, string, unknown]>([
    ['nothing heard', (r) => { r.service.transcripts = ['']; }, 'No speech detected in the recording.', { kind: 'nothing-heard', detail: 'No speech detected in the recording.' }],
    ['the service not running', (r) => { r.service.transcripts = [{ ok: false, unreachable: true, message: 'The Voxlet service is not running at http://127.0.0.1:8787.' }]; },
      'The Voxlet service is not running at http://127.0.0.1:8787.', { kind: 'service-down', detail: 'The Voxlet service is not running at http://127.0.0.1:8787.' }],
    ['recognition failed', (r) => { r.service.transcripts = [{ ok: false, message: 'Transcription failed.' }]; }, 'Transcription failed.', { kind: 'recognition-failed', detail: 'Transcription failed.' }],
    ['clean-up failed', (r) => { r.service.cleanWith = () => null; }, 'Cleanup failed — inserted the raw transcript instead.', { kind: 'cleanup-failed', detail: 'Cleanup failed — inserted the raw transcript instead.' }],
  ])('%s: the banner and the pill say it in the same words, after the round\'s flow-idle', async (_name, arrange, banner, message) => {
    const r = makeRig();
    arrange(r);
    await r.dictate();
    expect(r.banners.error).toBe(banner);
    expect(r.host.pillMessages()).toEqual([message]);
    const order = r.host.events.map((e) => e.event).filter((e) => e === 'flow-idle' || e === 'pill-message');
    expect(order).toEqual(['flow-idle', 'pill-message']);
  });

  test('a press without a microphone says so on the pill', async () => {
    const r = makeRig();
    r.audio.micOk = false;
    await r.dictate();
    expect(r.host.pillMessages()).toEqual([{ kind: 'microphone' }]);
  });

  test('an edit verb with no written text is plain dictation', async () => {
    const r = makeRig();
    r.service.transcripts = ['fix the spelling'];
    await r.dictate();
    expect(r.service.commandCalls).toEqual([]);
    expect(r.host.inserted).toEqual(['Fix the spelling.']);
  });

  test('a failed clean-up inserts the snippet-expanded raw transcript with its message', async () => {
    const r = makeRig();
    r.snippets.set('sig', 'Best regards, Ana');
    r.service.transcripts = ['sig'];
    r.service.cleanWith = () => null;
    await r.dictate();
    expect(r.host.inserted).toEqual(['Best regards, Ana']);
    expect(r.history.entries.value[0]).toMatchObject({ raw: 'sig', final: 'Best regards, Ana' });
    expect(r.banners.error).toBe('Cleanup failed — inserted the raw transcript instead.');
    expect(r.controller.timing.value?.ttft).toBeUndefined();
  });

  test('the live text shows while cleaning and is gone afterwards', async () => {
    const r = makeRig();
    const seen: (string | null)[] = [];
    r.history.liveRow.subscribe((v) => seen.push(v));
    r.service.cleanWith = () => ['Hel', 'lo ', 'there.'];
    await r.dictate();
    expect(seen).toEqual([null, 'Hel', 'Hello ', 'Hello there.', null]);
  });

  test('the round audio goes up only with a consent, once, with the round figures', async () => {
    const r = makeRig();
    r.prefs.language = '';
    await r.dictate();
    expect(r.service.uploads).toEqual([]);
    r.prefs.consent = true;
    r.service.sttServer = undefined;
    r.service.transcripts = ['next one'];
    await r.dictate();
    expect(r.service.uploads).toEqual([{
      audio: expect.any(Blob), raw: 'next one', final: 'Next one.', language: '', totalMs: 450, sttPath: 'stream',
    }]);
    expect(r.service.uploads[0].audio.size).toBe(44 + 2 * 24000);
  });

  // The round's id comes from the transcription, or the clean-up's header; every later request uses it.
  test.each([
    ['from the transcription', 'T-1', {}, 'T-1', undefined],
    ['from the clean-up when the transcription gave none', undefined, { roundId: 'C-1', stored: true }, 'C-1', true],
    ['a round the service could not store', 'T-2', { roundId: 'T-2', stored: false }, 'T-2', false],
  ])('the round id %s', async (_name, transcribed, report, id, stored) => {
    const recorded: unknown[] = [];
    const r = makeRig({ hooks: { roundRecorded: (entry, rep) => recorded.push([entry.roundId, rep]) } });
    r.prefs.consent = true;
    r.service.transcripts = [{ ok: true, text: 'note this', ...(transcribed !== undefined && { roundId: transcribed }) }];
    r.service.cleanReport = report;
    await r.dictate();
    expect(r.service.cleanCalls[0].roundId).toBe(transcribed);
    expect(r.history.entries.value[0]).toMatchObject({ roundId: id, final: 'Note this.' });
    expect(r.service.uploads[0].roundId).toBe(id);
    expect(recorded).toEqual([[id, { speechMs: 1500, ...(stored !== undefined && { stored }) }]]);
  });

  test('the round reports the application it was dictated into, and none for a console press', async () => {
    const recorded: unknown[] = [];
    const r = makeRig({ hooks: { roundRecorded: (_entry, rep) => recorded.push(rep) } });
    r.service.transcripts = [{ ok: true, text: 'note this' }, { ok: true, text: 'and that' }];
    r.controller.pttPress('Slack');
    await flush();
    r.audio.say(speech(1.5, 0.1), 20);
    r.clock.advance(1500);
    r.controller.release();
    await r.controller.whenIdle();
    await r.dictate();
    expect(recorded).toEqual([{ speechMs: 1500, app: 'Slack' }, { speechMs: 1500 }]);
  });

  test('in a plain browser rounds still land in the history but nothing is inserted', async () => {
    const r = makeRig();
    r.host.inHost = false;
    await r.dictate();
    expect(r.host.inserted).toEqual([]);
    expect(r.history.entries.value).toHaveLength(1);
    expect(r.controller.lastInsertion.value).toEqual({ text: '', at: 0, ctx: '' });
  });

  test('the tour shortcut step swallows the press with a bare flow-idle', async () => {
    let seen = 0;
    const r = makeRig({ hooks: { shortcutStepActive: () => true, shortcutSeen: () => { seen++; } } });
    r.controller.pttPress('App');
    await flush();
    r.controller.release();
    await flush();
    expect(seen).toBe(1);
    expect(r.audio.micCalls).toBe(0);
    expect(r.host.flowIdles()).toEqual([null]);
  });
});

describe('every round ends idle with exactly one flow-idle', () => {
  test.each([
    ['the service refuses', { ok: false as const, message: 'Upstream said no' }, 'Upstream said no', 0],
    ['the service fails without a message', { ok: false as const, message: '' }, 'Transcription failed.', 0],
    ['the transcript is empty', '   ', 'No speech detected in the recording.', 0],
    ['the transcript echoes the word list', 'acme foo', 'No speech detected in the recording.', 0],
    ['the transcription request throws', async () => { throw new TypeError('Failed to fetch'); }, 'Failed to fetch', 0],
  ])('when %s', async (_name, outcome, message, inserts) => {
    const r = makeRig();
    r.words.push('acme', 'foo');
    r.service.transcripts = [outcome as never];
    await r.dictate(1);
    expect(r.banners.error).toBe(message);
    expect(r.host.inserted).toHaveLength(inserts);
    expect(r.host.flowIdles()).toEqual([null]);
    expect(r.controller.state.value).toBe('idle');
    expect(r.history.liveText.value).toBe('');
  });

  test('a failing insertion is silent and the round still ends', async () => {
    const r = makeRig();
    r.host.insertFails = true;
    await r.dictate();
    expect(r.banners.error).toBeNull();
    expect(r.host.flowIdles()).toEqual([{ ms: 450 }]);
  });

  test('with no microphone a press lets the overlay hide and records nothing', async () => {
    const r = makeRig();
    r.audio.micOk = false;
    r.controller.pttPress('App');
    await flush();
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.host.flowIdles()).toEqual([null]);
    expect(r.controller.state.value).toBe('idle');
  });

  test('presses hammered while the microphone wakes up give at most one round and one insertion', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    r.audio.micGate = gate.promise;
    for (let i = 0; i < 5; i++) { r.controller.pttPress('App'); await flush(); r.controller.release(); }
    r.controller.pttPress('App');
    gate.resolve();
    await flush();
    r.audio.say(speech(1));
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['Hello world.']);
    expect(r.controller.state.value).toBe('idle');
    // The released presses each let the overlay hide; the round adds its own.
    expect(r.host.flowIdles().filter((p) => p !== null)).toEqual([{ ms: 450 }]);
  });
});

describe('handsfree', () => {
  test('three quick utterances become three rounds, in order, each inserted', async () => {
    const r = makeRig();
    const slow = deferred<void>();
    r.service.transcripts = [async () => { await slow.promise; return { ok: true, text: 'one' }; }, 'two', 'three'];
    await r.controller.setHandsfree(true);
    expect(r.controller.statusText.value).toBe('Handsfree — just speak');
    const h = r.audio.handsfree!;
    for (let i = 0; i < 3; i++) {
      h.onSpeechStart();
      expect(r.controller.state.value === 'recording' || r.controller.state.value === 'transcribing').toBe(true);
      h.onFrame(0.4);
      h.onSpeechEnd(new Float32Array(16000).fill(0.1));
    }
    await flush();
    slow.resolve();
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['One.', 'Two.', 'Three.']);
    expect(r.service.cleanCalls.map((c) => [c.context, c.speechMs])).toEqual([['', 1000], ['', 1000], ['', 1000]]);
    expect(r.host.flowIdles()).toHaveLength(3);
    expect(r.host.events.slice(0, 3).map((e) => e.event)).toEqual(['overlay-show', 'overlay-listening', 'overlay-processing']);
  });

  test('a failed utterance does not hold up the next one', async () => {
    const r = makeRig();
    r.service.transcripts = [{ ok: false, message: 'Busy' }, 'after'];
    await r.controller.setHandsfree(true);
    const h = r.audio.handsfree!;
    h.onSpeechStart(); h.onSpeechEnd(new Float32Array(16000).fill(0.1));
    h.onSpeechStart(); h.onSpeechEnd(new Float32Array(16000).fill(0.1));
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['After.']);
    expect(r.host.flowIdles()).toEqual([null, { ms: expect.any(Number) }]);
  });

  test('a detector that cannot start reports its reason, cut to 140 characters', async () => {
    const r = makeRig();
    r.audio.handsfreeError = new Error('NotAllowedError: ' + 'y'.repeat(200));
    await r.controller.setHandsfree(true);
    expect(r.controller.handsfree.value).toBe(false);
    expect(r.banners.error).toBe(`Couldn't start handsfree mode — check microphone access and try again. (${('NotAllowedError: ' + 'y'.repeat(200)).slice(0, 140)})`);
  });

  test('switching off mid-utterance returns to idle and lets the overlay hide', async () => {
    const r = makeRig();
    await r.controller.setHandsfree(true);
    r.audio.handsfree!.onSpeechStart();
    expect(r.controller.statusText.value).toBe('Hearing you…');
    await r.controller.setHandsfree(false);
    expect(r.controller.state.value).toBe('idle');
    expect(r.audio.handsfree).toBeNull();
    expect(r.host.flowIdles()).toEqual([null]);
    // Off again with nothing heard: nothing was shown, so nothing is said.
    await r.controller.setHandsfree(true);
    await r.controller.setHandsfree(false);
    expect(r.host.flowIdles()).toEqual([null]);
  });

  test('a dropped utterance (too few speech frames) returns to idle with one flow-idle; presses work again', async () => {
    const r = makeRig();
    await r.controller.setHandsfree(true);
    const h = r.audio.handsfree!;
    h.onSpeechStart();
    expect(r.controller.statusText.value).toBe('Hearing you…');
    h.onSpeechDropped();
    expect(r.controller.state.value).toBe('idle');
    expect(r.controller.statusText.value).toBe('Handsfree — just speak');
    expect(r.host.flowIdles()).toEqual([null]);
    expect(r.service.transcribeCalls).toEqual([]);
    await r.dictate();
    expect(r.host.inserted).toEqual(['Hello world.']);
    expect(r.host.flowIdles()).toEqual([null, { ms: 450 }]);
  });

  test('a dropped utterance while an earlier one is still worked on ends only itself', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    r.service.transcripts = [async () => { await gate.promise; return { ok: true, text: 'first' }; }];
    await r.controller.setHandsfree(true);
    const h = r.audio.handsfree!;
    h.onSpeechStart(); h.onSpeechEnd(new Float32Array(16000).fill(0.1));
    await flush();
    h.onSpeechStart();
    r.host.events.length = 0;
    h.onSpeechDropped();
    // The cough's own flow-idle, then the pill is told again what is still going on.
    expect(r.host.events.map((e) => e.event)).toEqual(['flow-idle', 'overlay-show', 'overlay-processing']);
    expect(r.controller.state.value).toBe('transcribing');
    gate.resolve();
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['First.']);
    expect(r.host.flowIdles()).toEqual([null, { ms: expect.any(Number) }]);
  });

  test('on, off and on again while the detector starts leaves one detector and one round per utterance', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    r.audio.handsfreeGate = gate.promise;
    const first = r.controller.setHandsfree(true);
    await flush();
    await r.controller.setHandsfree(false);
    const second = r.controller.setHandsfree(true);
    await flush();
    gate.resolve();
    await Promise.all([first, second]);
    await flush();
    expect(r.controller.handsfree.value).toBe(true);
    expect(r.audio.runningDetectors()).toHaveLength(1);
    // Every detector that was ever started hears the same sentence.
    for (const d of r.audio.detectors) { d.handlers.onSpeechStart(); d.handlers.onSpeechEnd(new Float32Array(16000).fill(0.1)); }
    await r.controller.whenIdle();
    expect(r.service.transcribeCalls).toHaveLength(1);
    expect(r.host.flowIdles()).toHaveLength(1);
    // Off for good: the one left stops too.
    await r.controller.setHandsfree(false);
    expect(r.audio.runningDetectors()).toHaveLength(0);
  });

  test('switched off before the detector has started: what it started is stopped', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    r.audio.handsfreeGate = gate.promise;
    const on = r.controller.setHandsfree(true);
    await flush();
    await r.controller.setHandsfree(false);
    gate.resolve();
    await on;
    await flush();
    expect(r.controller.handsfree.value).toBe(false);
    expect(r.audio.runningDetectors()).toHaveLength(0);
  });
});

describe('overlapping push-to-talk and handsfree rounds', () => {
  test('a handsfree round that runs and ends during a hold leaves the hold recording', async () => {
    const r = makeRig();
    r.service.transcripts = ['from handsfree', 'from the hold'];
    await r.controller.setHandsfree(true);
    r.controller.consolePress();
    await flush();
    expect(r.controller.state.value).toBe('recording');
    const h = r.audio.handsfree!;
    h.onSpeechStart(); h.onSpeechEnd(new Float32Array(16000).fill(0.1));
    const seen: string[] = [];
    const stop = r.controller.state.subscribe((s) => seen.push(s));
    await flush();
    await flush();
    expect(r.host.inserted).toEqual(['From handsfree.']);
    // The take is still being held: nothing may say otherwise.
    expect(seen.every((s) => s === 'recording')).toBe(true);
    expect(r.controller.statusText.value).toBe('Hearing you…');
    expect(r.audio.take).not.toBeNull();
    // The handsfree round's flow-idle is followed by the pill listening again for the hold.
    const events = r.host.events.map((e) => e.event);
    expect(events.slice(events.indexOf('flow-idle'))).toEqual(['flow-idle', 'overlay-show', 'overlay-listening']);
    stop();
    r.audio.say(speech(1.5));
    r.controller.release();
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['From handsfree.', 'From the hold.']);
    expect(r.host.flowIdles()).toEqual([{ ms: expect.any(Number) }, { ms: expect.any(Number) }]);
    expect(r.controller.state.value).toBe('idle');
  });

  test('a round that ends touches neither the live row nor the state of the round still cleaning', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    const clean = r.service.clean.bind(r.service);
    r.service.transcripts = ['long one', 'short one'];
    r.service.clean = async (request, onText) => {
      if (request.transcript !== 'long one') return clean(request, onText);
      onText('Long');
      await gate.promise;
      onText('Long one, cleaned');
      return { text: 'Long one, cleaned.' };
    };
    await r.controller.setHandsfree(true);
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1.5));
    r.controller.release();
    await flush();
    expect(r.controller.state.value).toBe('cleaning');
    expect(r.history.liveText.value).toBe('Long');

    const h = r.audio.handsfree!;
    h.onSpeechStart(); h.onSpeechEnd(new Float32Array(16000).fill(0.1));
    await flush(); await flush();
    expect(r.host.inserted).toEqual(['Short one.']);
    expect(r.controller.state.value).toBe('cleaning');
    expect(r.history.busy.value).toBe(true);

    gate.resolve();
    await flush();
    await r.controller.whenIdle();
    expect(r.host.inserted).toEqual(['Short one.', 'Long one, cleaned.']);
    expect(r.host.flowIdles()).toHaveLength(2);
  });

  test('the live row keeps following the round still cleaning after another ends', async () => {
    const r = makeRig();
    const gate = deferred<void>();
    const clean = r.service.clean.bind(r.service);
    const live: string[] = [];
    r.service.transcripts = ['long one', 'short one'];
    r.service.clean = async (request, onText) => {
      if (request.transcript !== 'long one') return clean(request, onText);
      onText('Long');
      await gate.promise;
      onText('Long one');
      live.push(r.history.liveText.value);
      return { text: 'Long one.' };
    };
    await r.controller.setHandsfree(true);
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1.5));
    r.controller.release();
    await flush();
    r.audio.handsfree!.onSpeechStart(); r.audio.handsfree!.onSpeechEnd(new Float32Array(16000).fill(0.1));
    await flush(); await flush();
    gate.resolve();
    await r.controller.whenIdle();
    expect(live).toEqual(['Long one']);
    expect(r.history.liveText.value).toBe('');
  });
});

describe('the round audio belongs to its own round', () => {
  test.each<[string, string | { ok: false; message: string }]>([
    ['a saved word', 'save the word Acme.'],
    ['an empty transcript', '  '],
    ['a failed transcription', { ok: false, message: 'Busy' }],
    ['an echo of the word list', 'acme'],
  ])('a round that ends as %s leaves no recording for the next round to send', async (_name, first) => {
    const r = makeRig();
    r.words.push('acme');
    r.prefs.consent = true;
    r.service.transcripts = [first, async () => {
      // The consent is given while this round's audio is already on its way.
      r.prefs.consent = true;
      return { ok: true, text: 'second round' };
    }];
    await r.dictate(1);
    expect(r.service.uploads).toEqual([]);
    r.prefs.consent = false;
    await r.dictate(2);
    expect(r.host.inserted).toEqual(['Second round.']);
    expect(r.service.uploads).toEqual([]);
  });

  test('overlapping rounds each send their own recording with their own texts', async () => {
    const r = makeRig();
    r.prefs.consent = true;
    const pttGate = deferred<void>();
    const handsfreeGate = deferred<void>();
    r.service.transcripts = [
      async () => { await pttGate.promise; return { ok: true, text: 'held one' }; },
      async () => { await handsfreeGate.promise; return { ok: true, text: 'spoken one' }; },
    ];
    await r.controller.setHandsfree(true);
    r.controller.consolePress();
    await flush();
    r.audio.say(speech(1.5));
    r.controller.release();
    await flush();
    r.audio.handsfree!.onSpeechStart(); r.audio.handsfree!.onSpeechEnd(new Float32Array(16000).fill(0.1));
    await flush();
    pttGate.resolve();
    await flush(); await flush();
    handsfreeGate.resolve();
    await r.controller.whenIdle();
    expect(r.service.uploads.map((u) => [u.raw, u.audio.size])).toEqual([
      ['held one', 44 + 2 * 24000],
      ['spoken one', 44 + 2 * 16000],
    ]);
  });
});

test.each([
  [{ total: 1400, stt: 600, sttServer: 400, ttft: 300, process: 800 }, '⏱ 1.4s — stt 0.6s (api 0.4s) · write 0.8s (first 0.3s)'],
  [{ total: 1049, stt: 951, process: 98 }, '⏱ 1.0s — stt 1.0s · write 0.1s'],
])('timing line %#', (t, line) => {
  expect(timingLine(t)).toBe(line);
});

test('the round-audio form carries its fields in order, the audio as round.wav', async () => {
  const { roundAudioForm } = await import('../../src/engine/round-audio');
  const form = roundAudioForm({
    audio: new Blob([new Uint8Array(1044)], { type: 'audio/wav' }), raw: 'uh hello', final: 'Hello.',
    language: '', totalMs: 812, sttPath: 'batch',
  });
  const fields = [...form.entries()].map(([k, v]) => [k, typeof v === 'string' ? v : `${(v as File).name}:${(v as File).size}`]);
  expect(fields).toEqual([['audio', 'round.wav:1044'], ['raw', 'uh hello'], ['final', 'Hello.'], ['language', ''], ['totalMs', '812'], ['sttPath', 'batch']]);
  // With the round's id, which names the round the recording belongs to.
  const named = roundAudioForm({ audio: new Blob([new Uint8Array(8)]), raw: 'a', final: 'A.', language: 'en', totalMs: 1, sttPath: 'stream', roundId: 'r-1' });
  expect([...named.keys()].at(-1)).toBe('roundId');
  expect(named.get('roundId')).toBe('r-1');
});
