import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { ServerResponse } from 'node:http';
import { cleanBody, cleanUp } from '../../src/engine/clean';
import { Prefs } from '../../src/engine/prefs';
import { startService, type TestService } from './server';

let service: TestService;
beforeAll(async () => { service = await startService(); });
afterAll(async () => { await service.close(); });

const vocabulary = { vocabulary: ['Voxlet', 'Acme'], replacements: [{ from: 'btw', to: 'by the way' }] };

/** Writes the pieces with a pause between them so they reach the console as separate reads. */
function stream(res: ServerResponse, pieces: Buffer[], { status = 200, cut = false, headers = {} as Record<string, string> } = {}) {
  res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', ...headers });
  let i = 0;
  const next = () => {
    if (i < pieces.length) {
      res.write(pieces[i++]);
      setTimeout(next, 30);
    } else if (cut) {
      res.socket?.destroy();
    } else {
      res.end();
    }
  };
  next();
}

describe('clean-up body', () => {
  test.each([
    ['a console press has no context key', { transcript: 'hi', context: '', speechMs: 1234.4 },
      '{"transcript":"hi","vocabulary":["Voxlet","Acme"],"replacements":[{"from":"btw","to":"by the way"}],"speechMs":1234,"reportStored":true}'],
    ['a context sits between replacements and speechMs', { transcript: 'hi', context: 'Mail', speechMs: 999.5 },
      '{"transcript":"hi","vocabulary":["Voxlet","Acme"],"replacements":[{"from":"btw","to":"by the way"}],"context":"Mail","speechMs":1000,"reportStored":true}'],
    ['a stored transcript cleaned again has no speechMs key', { transcript: 'hi', context: '' },
      '{"transcript":"hi","vocabulary":["Voxlet","Acme"],"replacements":[{"from":"btw","to":"by the way"}],"reportStored":true}'],
    ['a retry names its round', { transcript: 'hi', context: '', roundId: '0b6f8f9e-3c1a-4d2b-9e8f-1a2b3c4d5e6f' },
      '{"transcript":"hi","vocabulary":["Voxlet","Acme"],"replacements":[{"from":"btw","to":"by the way"}],"roundId":"0b6f8f9e-3c1a-4d2b-9e8f-1a2b3c4d5e6f","reportStored":true}'],
  ])('%s', (_name, request, expected) => {
    expect(JSON.stringify(cleanBody(request, vocabulary))).toBe(expected);
  });

  test('the style choices go with the clean-up as they stand when it is sent', async () => {
    const prefs = new Prefs();
    const request = { transcript: 'hi', context: 'foot' };
    service.answer((_req, res) => stream(res, [Buffer.from('hi')]));
    await cleanUp(request, undefined, { vocabulary, prefs, post: service.client.postJson });
    expect(JSON.parse(service.received.at(-1)!.body.toString())).not.toHaveProperty('style');
    prefs.setStyle(JSON.stringify({ terminal: { apps: ['foot'] }, chat: { apps: ['Foot'], period: 'always' } }));
    await cleanUp(request, undefined, { vocabulary, prefs, post: service.client.postJson });
    // A name under two kinds goes with the first only: the service refuses it twice.
    expect(JSON.parse(service.received.at(-1)!.body.toString()).style)
      .toEqual({ terminal: { apps: ['foot'] }, chat: { period: 'always' } });
  });

  test('the request goes to /api/clean as JSON with that body', async () => {
    service.answer((_req, res) => stream(res, [Buffer.from('Hi.')]));
    expect((await cleanUp({ transcript: 'hi', context: 'Mail', speechMs: 800 }, undefined, { vocabulary, post: service.client.postJson })).text).toBe('Hi.');
    const req = service.received.at(-1)!;
    expect(req.path).toBe('/api/clean');
    expect(req.headers['content-type']).toBe('application/json');
    expect(JSON.parse(req.body.toString())).toEqual(cleanBody({ transcript: 'hi', context: 'Mail', speechMs: 800 }, vocabulary));
  });
});

describe('clean-up stream', () => {
  const request = { transcript: 'cafe com pão', context: '', speechMs: 2000 };

  test('a character split across two pieces decodes whole in the live text and in the result', async () => {
    const text = Buffer.from('Café com pão — ótimo.');
    // Cut inside "é" (two bytes) and inside "—" (three bytes).
    const e = text.indexOf(Buffer.from('é'));
    const dash = text.indexOf(Buffer.from('—'));
    service.answer((_req, res) => stream(res, [text.subarray(0, e + 1), text.subarray(e + 1, dash + 2), text.subarray(dash + 2)]));
    const live: string[] = [];
    let clock = 0;
    const outcome = await cleanUp(request, (soFar) => live.push(soFar), { vocabulary, now: () => (clock += 10), post: service.client.postJson });
    expect(outcome.text).toBe('Café com pão — ótimo.');
    expect(live.at(-1)).toBe('Café com pão — ótimo.');
    expect(live.every((t) => !t.includes('\uFFFD'))).toBe(true);
    expect(live.length).toBeGreaterThanOrEqual(2);
    expect(outcome.ttft).toBe(10);
  });

  test('a stream cut after some text yields an empty result, though the live text showed it', async () => {
    service.answer((_req, res) => stream(res, [Buffer.from('Some of the '), Buffer.from('answer')], { cut: true }));
    const live: string[] = [];
    const outcome = await cleanUp(request, (soFar) => live.push(soFar), { vocabulary, post: service.client.postJson });
    expect(outcome.text).toBe('');
    expect(live).toContain('Some of the ');
    expect(outcome.ttft).toBeTypeOf('number');
  });

  test.each([
    ['a status outside the success range', (res: ServerResponse) => stream(res, [Buffer.from('{"error":"busy"}')], { status: 503 })],
    ['an empty body', (res: ServerResponse) => res.writeHead(200).end()],
    ['a dropped connection', (res: ServerResponse) => res.socket?.destroy()],
  ])('%s gives an empty result and no ttft', async (_name, answer) => {
    service.answer((_req, res) => answer(res));
    const live: string[] = [];
    const outcome = await cleanUp(request, (soFar) => live.push(soFar), { vocabulary, post: service.client.postJson });
    expect(outcome).toEqual({ text: '' });
    expect(live).toEqual([]);
  });
});

describe('the round id and the stored report', () => {
  const request = { transcript: 'hello', context: '', speechMs: 900 };
  const id = '5d3c2b1a-0f9e-4d8c-b7a6-958473625140';
  const RS = '\u001e';

  // Whatever way the pieces fall, the text shown and returned never holds the mark or the report.
  test.each([
    ['the report in a piece of its own', ['Hello ', 'there.', `${RS}{"stored":true}`], true],
    ['the mark at the end of a text piece', ['Hello there.' + RS, '{"stored":false,"reason":"The store is full."}'], false],
    ['the mark and the report split across pieces', ['Hello there.', RS + '{"sto', 'red":true}'], true],
    ['a report that is not JSON', ['Hello there.', `${RS}{stored`], undefined],
    ['no report at all (a service that does not send one)', ['Hello there.'], undefined],
  ])('%s', async (_name, pieces, stored) => {
    service.answer((_req, res) => stream(res, pieces.map((p) => Buffer.from(p)), { headers: { 'X-Voxlet-Round': id } }));
    const live: string[] = [];
    const outcome = await cleanUp(request, (soFar) => live.push(soFar), { vocabulary, post: service.client.postJson });
    expect(outcome.text).toBe(pieces.length === 1 ? 'Hello there.' : pieces.join('').split(RS)[0]);
    expect(live.every((t) => !t.includes(RS) && !t.includes('stored'))).toBe(true);
    expect(outcome.roundId).toBe(id);
    expect(outcome.stored).toBe(stored);
  });

  test('a failed clean-up still gives the round id the service named', async () => {
    service.answer((_req, res) => stream(res, [Buffer.from('{"error":"busy"}')], { status: 503, headers: { 'X-Voxlet-Round': id } }));
    expect(await cleanUp(request, undefined, { vocabulary, post: service.client.postJson })).toEqual({ text: '', roundId: id });
  });
});
