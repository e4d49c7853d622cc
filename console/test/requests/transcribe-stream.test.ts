import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { openTakeStream, streamUrl } from '../../src/engine/transcribe-stream';
import { startWsService, type ClientMessage, type WsPeer, type WsService } from './ws-server';

let service: WsService;
beforeAll(async () => { service = await startWsService(); });
afterAll(async () => { await service.close(); });
beforeEach(() => {
  service.refuseWith = null;
  service.onMessage = () => {};
});

/** Waits for a condition the socket brings about (no fixed sleeps). */
async function until(condition: () => boolean): Promise<void> {
  while (!condition()) await new Promise((r) => setTimeout(r, 2));
}

const texts = (messages: ClientMessage[]) => messages.map((m) => ('text' in m ? JSON.parse(m.text) : { samples: [...new Int16Array(m.binary.buffer, m.binary.byteOffset, m.binary.length / 2)] }));

/** A service that answers the end with `final` and says `partial` after the first piece. */
function answering(final: string, partial = 'go for') {
  service.onMessage = (peer: WsPeer, message) => {
    if ('binary' in message && peer.received.filter((m) => 'binary' in m).length === 1) peer.sendText(JSON.stringify({ type: 'partial', text: partial }));
    if ('text' in message && JSON.parse(message.text).type === 'end') peer.sendText(JSON.stringify({ type: 'final', text: ` ${final} ` }));
  };
}

describe('take stream', () => {
  test('the start with its token and language leads, the samples follow in order, and the end gives the final', async () => {
    answering('go forward ten meters');
    const partials: string[] = [];
    const stream = openTakeStream({
      url: service.url, language: 'en', token: () => 'token-1', vocabulary: ['Dashwood'], onPartial: (t) => partials.push(t),
    });
    // Sent before the connection is open: kept, in order, behind the start.
    const reused = new Int16Array([1, -2, 3]);
    stream.send(reused);
    reused.fill(0);
    const peers = service.peers.length;
    await until(() => service.peers.length > peers);
    const peer = service.peers.at(-1)!;
    stream.send(new Int16Array([32767, -32768]));
    await until(() => partials.length > 0);
    const outcome = await stream.end();

    expect(outcome).toEqual({ text: 'go forward ten meters' });
    expect(partials).toEqual(['go for']);
    expect(texts(peer.received)).toEqual([
      { type: 'start', token: 'token-1', language: 'en', vocabulary: ['Dashwood'] },
      { samples: [1, -2, 3] },
      { samples: [32767, -32768] },
      { type: 'end' },
    ]);
  });

  test.each<[string, (peer: WsPeer) => void]>([
    ['no decoder free', (peer) => peer.close(1013, 'Every speech decoder is busy with other recordings.')],
    ['an engine that takes whole recordings only', (peer) => peer.close(1011, 'This speech engine only transcribes whole recordings.')],
    ['a connection that drops mid-take', (peer) => peer.drop()],
  ])('%s gives no outcome, so the round sends the whole take', async (_name, refuse) => {
    service.onMessage = (peer, message) => { if ('text' in message && JSON.parse(message.text).type === 'start') refuse(peer); };
    const stream = openTakeStream({ url: service.url, token: () => null, language: '' });
    stream.send(new Int16Array(160));
    await until(() => service.peers.at(-1)?.received.length === 2 || false);
    expect(await stream.end()).toBeNull();
  });

  test('a refused upgrade (the route switched off) gives no outcome', async () => {
    service.refuseWith = 404;
    const stream = openTakeStream({ url: service.url, token: () => null, language: '' });
    stream.send(new Int16Array(160));
    expect(await stream.end()).toBeNull();
  });

  test('an end without an answer gives up after the final wait', async () => {
    let giveUp: (() => void) | null = null;
    const stream = openTakeStream({ url: service.url, token: () => null, language: '', setTimeout: (fn) => { giveUp = fn; } });
    const peers = service.peers.length;
    await until(() => service.peers.length > peers && service.peers.at(-1)!.received.length === 1);
    const ended = stream.end();
    await until(() => giveUp !== null);
    giveUp!();
    expect(await ended).toBeNull();
  });

  test('a discarded take tells the service, and partials after the release are not shown', async () => {
    const partials: string[] = [];
    const stream = openTakeStream({ url: service.url, token: () => null, language: '', onPartial: (t) => partials.push(t) });
    const peers = service.peers.length;
    await until(() => service.peers.length > peers && service.peers.at(-1)!.received.length === 1);
    const peer = service.peers.at(-1)!;
    stream.discard();
    peer.sendText(JSON.stringify({ type: 'partial', text: 'late words' }));
    await until(() => peer.received.length === 2);
    expect(texts(peer.received).at(-1)).toEqual({ type: 'discard' });
    expect(partials).toEqual([]);
  });

  test.each([
    ['http://127.0.0.1:8787', 'ws://127.0.0.1:8787/api/transcribe-stream'],
    ['https://voxlet.example', 'wss://voxlet.example/api/transcribe-stream'],
    ['', 'wss://console.example/api/transcribe-stream'],
  ])('the stream of %j is %s', (base, url) => {
    expect(streamUrl(base, 'https://console.example/app/')).toBe(url);
  });
});
