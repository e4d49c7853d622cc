import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { transcribe } from '../../src/engine/transcribe';
import { encodeWav } from '../../src/engine/audio/wav';
import { json, parseForm, startService, type TestService } from './server';

let service: TestService;
beforeAll(async () => { service = await startService(); });
afterAll(async () => { await service.close(); });

const wav = () => encodeWav(new Float32Array(1600).fill(0.25));

describe('transcription request', () => {
  test.each([
    ['auto-detect sends the audio alone', '', [], [['audio', 'recording', 'audio/wav']]],
    ['Portuguese sends the audio, then the language', 'pt', [], [['audio', 'recording', 'audio/wav'], ['language', 'pt']]],
    // A form sends its line breaks as CR LF; the service reads either.
    ['the word list follows, one entry a line', 'en', ['Voxlet', 'Joana Araújo'],
      [['audio', 'recording', 'audio/wav'], ['language', 'en'], ['vocabulary', 'Voxlet\r\nJoana Araújo']]],
    ['with auto-detect, the word list follows the audio', '', ['Acme'], [['audio', 'recording', 'audio/wav'], ['vocabulary', 'Acme']]],
  ])('%s', async (_name, language, vocabulary, fields) => {
    service.answer((_req, res) => json(res, 200, { text: 'olá' }));
    await transcribe(wav(), language, () => {}, service.client, vocabulary);
    const req = service.received.at(-1)!;
    expect(req.method).toBe('POST');
    expect(req.path).toBe('/api/transcribe');
    expect(req.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(req.headers.authorization).toBeUndefined();
    const form = await parseForm(req);
    const seen = [...form.entries()].map(([name, value]) => (typeof value === 'string' ? [name, value] : [name, value.name, value.type]));
    expect(seen).toEqual(fields);
    const audio = form.get('audio') as File;
    expect(audio.size).toBe(44 + 3200);
  });

  test.each([
    ['reads x-stt-ms into sttServer and trims the text', 200, { text: '  hello world \n' }, { 'x-stt-ms': '412' }, { ok: true, text: 'hello world', sttServer: 412 }],
    ['no x-stt-ms gives no sttServer', 200, { text: 'hello' }, {}, { ok: true, text: 'hello' }],
    ['the round id the service minted comes along', 200, { text: 'hello', roundId: '6f1c2d3e-4b5a-4c6d-8e7f-901234567890' }, {},
      { ok: true, text: 'hello', roundId: '6f1c2d3e-4b5a-4c6d-8e7f-901234567890' }],
    ['an empty round id is none', 200, { text: 'hello', roundId: '' }, {}, { ok: true, text: 'hello' }],
    ['white space only is an empty transcript', 200, { text: '   ' }, {}, { ok: true, text: '' }],
    ['a missing text is an empty transcript', 200, {}, {}, { ok: true, text: '' }],
    ['a failure shows the service text', 500, { error: 'Speech engine overloaded — try again.' }, {}, { ok: false, message: 'Speech engine overloaded — try again.' }],
    ['a failure without error has the fixed message', 502, { detail: 'x' }, {}, { ok: false, message: 'Transcription failed.' }],
  ])('%s', async (_name, status, body, headers, expected) => {
    service.answer((_req, res) => json(res, status, body, headers));
    let headersSeen = 0;
    const outcome = await transcribe(wav(), '', () => headersSeen++, service.client);
    expect(outcome).toEqual(expected);
    expect(headersSeen).toBe(1);
  });

  test('a success answer in HTML fails with the fixed message, not the JSON reader\'s', async () => {
    service.answer((_req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<html>proxy</html>'));
    expect(await transcribe(wav(), '', () => {}, service.client)).toEqual({ ok: false, message: 'Transcription failed.' });
  });

  test('a failure answer in HTML has the fixed message', async () => {
    service.answer((_req, res) => res.writeHead(502, { 'content-type': 'text/html' }).end('<html>bad gateway</html>'));
    expect(await transcribe(wav(), '', () => {}, service.client)).toEqual({ ok: false, message: 'Transcription failed.' });
  });

  test('a dropped connection is a failure that names the service\'s address, never the network layer\'s words', async () => {
    service.answer((req, res) => res.socket?.destroy());
    let headersSeen = false;
    const outcome = await transcribe(wav(), '', () => { headersSeen = true; }, service.client);
    expect(outcome).toEqual({ ok: false, unreachable: true, message: `The Voxlet service is not running at ${service.url}.` });
    expect(headersSeen).toBe(false);
  });
});
