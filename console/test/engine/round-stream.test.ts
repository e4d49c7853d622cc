import { describe, expect, test } from 'vitest';
import { lastWords } from '../../src/engine/round';
import { flush, makeRig, speech } from '../fakes/round-fakes';

const words = (r: ReturnType<typeof makeRig>) => r.host.events.filter((e) => e.event === 'mic-words').map((e) => e.payload);

describe('a take streamed while it is spoken', () => {
  test('its stream gives the transcript; the words heard preview while held and only the final text is inserted', async () => {
    const r = makeRig();
    r.service.streamWith({ text: 'hello there' });
    r.prefs.consent = true;
    r.audio.pre = speech(1);
    r.audio.recentSpeech = true;
    r.controller.pttPress('Editor');
    await flush();
    const stream = r.service.streams[0];
    expect(stream.language).toBe('en');
    stream.onPartial('hello');
    expect(r.history.liveRow.value).toBe('hello');
    expect(words(r)).toEqual(['hello']);
    expect(r.host.inserted).toEqual([]);
    r.audio.say(speech(1.5));
    r.controller.release();
    // A partial that arrives after the release is no longer the take being recorded.
    stream.onPartial('hello the');
    await r.controller.whenIdle();

    expect(r.service.transcribeCalls).toEqual([]);
    expect(stream.ended).toBe(true);
    // Pre-roll and take, at 16 kHz.
    expect(stream.samples).toBe(16000 * 2.5);
    expect(r.host.inserted).toEqual(['Hello there.']);
    expect(words(r)).toEqual(['hello']);
    expect(r.history.preview.value).toBe('');
    expect(r.controller.timing.value?.sttServer).toBeUndefined();
    expect(r.service.uploads.map((u) => [u.raw, u.sttPath])).toEqual([['hello there', 'stream']]);
    expect(r.controller.lastTrace.streamed).toBe(true);
  });

  test('a stream that could not give the transcript falls back to the whole take', async () => {
    const r = makeRig();
    r.service.streamWith(null);
    r.service.transcripts = ['hello there'];
    await r.dictate(1.5);
    expect(r.service.streams[0].ended).toBe(true);
    expect(r.service.transcribeCalls).toEqual([{ size: 44 + 2 * 24000, language: 'en' }]);
    expect(r.host.inserted).toEqual(['Hello there.']);
    expect(r.controller.lastTrace.streamed).toBe(false);
  });

  test('a take rejected at the release is discarded on the service too', async () => {
    const r = makeRig();
    r.service.streamWith({ text: 'never' });
    await r.dictate(0.25);
    expect(r.banners.error).toBe('No speech captured — keep holding while you talk.');
    expect(r.service.streams[0]).toMatchObject({ discarded: true, ended: false });
    expect(r.service.transcribeCalls).toEqual([]);
  });

  test('with the words switched off the pill hears nothing, the live row still shows them', async () => {
    const r = makeRig();
    r.service.streamWith({ text: 'hello there' });
    r.prefs.showWords = false;
    r.controller.consolePress();
    await flush();
    r.service.streams[0].onPartial('hello');
    expect(r.history.liveRow.value).toBe('hello');
    r.audio.say(speech(1.5));
    r.controller.release();
    await r.controller.whenIdle();
    expect(words(r)).toEqual([]);
  });

  test.each([
    ['', ''],
    ['hello', 'hello'],
    ['the quick brown fox jumps over the lazy dog', 'jumps over the lazy dog'],
    ['  spaced   out  words ', 'spaced out words'],
    ['a supercalifragilisticexpialidocious', 'supercalifragilisticexpialidocious'],
  ])('the pill line of %j is %j', (text, line) => {
    expect(lastWords(text)).toBe(line);
  });

  test('each handsfree utterance streams from its speech start and ends its stream at its speech end', async () => {
    const r = makeRig();
    r.service.streamWith({ text: 'hello there' });
    await r.controller.setHandsfree(true);
    const h = r.audio.handsfree!;
    h.onSpeechStart();
    const stream = r.service.streams[0];
    const frame = new Float32Array(1536).fill(0.2);
    for (let i = 0; i < 10; i++) h.onSpeechAudio!(frame);
    stream.onPartial('hello');
    expect(r.history.liveRow.value).toBe('hello');
    h.onSpeechEnd(new Float32Array(15360).fill(0.2));
    // Ended at once, before its turn in the queue.
    expect(stream.ended).toBe(true);
    await r.controller.whenIdle();
    expect(stream.samples).toBe(15360);
    expect(r.service.transcribeCalls).toEqual([]);
    expect(r.host.inserted).toEqual(['Hello there.']);
    // A dropped utterance drops its stream too.
    h.onSpeechStart();
    h.onSpeechDropped();
    expect(r.service.streams[1]).toMatchObject({ discarded: true, ended: false });
    await r.controller.setHandsfree(false);
  });
});
