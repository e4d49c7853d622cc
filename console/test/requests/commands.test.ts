import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { isEditCommand, isUndo, runCommand } from '../../src/engine/commands';
import { json, startService, type TestService } from './server';

describe('edit command recognition', () => {
  test.each([
    // transcript, edit command, undo
    ['make it uppercase', true, false],
    ['Turn it into a list', true, false],
    ['Turnip soup', false, false],
    ['desfaça', true, true],
    ['Desfaz isso', true, true],
    ['DESFAÇA', true, true],
    ['Undo', true, true],
    ['  undo that.', true, true],
    ['Undone work is waiting', false, false],
    ['Fix the spelling', true, false],
    ['fix_it later', false, false],
    ['translate3 things', false, false],
    ['apague tudo', true, false],
    ['remova a última frase', true, false],
    ['corrige.', true, false],
    ['Please make it shorter', false, false],
    ['', false, false],
  ])('%j → edit %s, undo %s', (transcript, edit, undo) => {
    expect(isEditCommand(transcript)).toBe(edit);
    expect(isUndo(transcript)).toBe(undo);
  });
});

describe('command request', () => {
  let service: TestService;
  beforeAll(async () => { service = await startService(); });
  afterAll(async () => { await service.close(); });

  test('sends the transcript and the written text as JSON', async () => {
    service.answer((_req, res) => json(res, 200, { command: true, result: 'HELLO WORLD' }));
    expect(await runCommand('make it uppercase', 'hello world', service.client.postJson)).toBe('HELLO WORLD');
    const req = service.received.at(-1)!;
    expect(req.path).toBe('/api/command');
    expect(req.headers['content-type']).toBe('application/json');
    expect(req.body.toString()).toBe('{"transcript":"make it uppercase","current":"hello world"}');
  });

  test.each([
    ['an empty result still succeeds', 200, { command: true, result: '' }, ''],
    ['command false is a failure', 200, { command: false, result: 'x' }, null],
    ['command missing is a failure', 200, { result: 'x' }, null],
    ['a result that is not a string is a failure', 200, { command: true, result: 5 }, null],
    ['a result missing is a failure', 200, { command: true }, null],
    ['another status is a failure', 500, { command: true, result: 'x' }, null],
  ])('%s', async (_name, status, body, expected) => {
    service.answer((_req, res) => json(res, status, body));
    expect(await runCommand('shorten it', 'a long text', service.client.postJson)).toBe(expected);
  });

  test.each([
    ['a body that is not JSON', (res: import('node:http').ServerResponse) => res.writeHead(200, { 'content-type': 'text/html' }).end('<p>hi</p>')],
    ['a dropped connection', (res: import('node:http').ServerResponse) => res.socket?.destroy()],
  ])('%s is a silent failure', async (_name, answer) => {
    service.answer((_req, res) => answer(res));
    expect(await runCommand('shorten it', 'a long text', service.client.postJson)).toBeNull();
  });
});
