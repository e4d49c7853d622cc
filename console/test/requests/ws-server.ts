// A small WebSocket server on 127.0.0.1 (RFC 6455, unfragmented frames), so the
// stream client talks to a real socket through Node's own WebSocket. Each test
// scripts what the service says; everything the client sent is recorded.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { Socket } from 'node:net';

export type ClientMessage = { text: string } | { binary: Buffer };

export interface WsPeer {
  received: ClientMessage[];
  sendText(text: string): void;
  close(code: number, reason: string): void;
  /** Ends the TCP connection without a close frame. */
  drop(): void;
}

export interface WsService {
  url: string;
  /** Connections so far, oldest first. */
  peers: WsPeer[];
  /** Runs on every message a peer receives; set per test. */
  onMessage: (peer: WsPeer, message: ClientMessage) => void;
  /** Answer upgrades with this HTTP status instead of accepting them. */
  refuseWith: number | null;
  close(): Promise<void>;
}

function frame(opcode: number, payload: Buffer): Buffer {
  const head = payload.length < 126 ? Buffer.from([0x80 | opcode, payload.length])
    : Buffer.from([0x80 | opcode, 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, payload]);
}

export async function startWsService(): Promise<WsService> {
  const sockets = new Set<Socket>();
  const service: WsService = {
    url: '', peers: [], onMessage: () => {}, refuseWith: null,
    close: () => new Promise((ok) => { for (const s of sockets) s.destroy(); server.close(() => ok()); }),
  };
  const server: Server = createServer((_req, res) => res.writeHead(404).end());
  server.on('upgrade', (req: IncomingMessage, socket: Socket) => {
    sockets.add(socket);
    if (service.refuseWith !== null) {
      socket.end(`HTTP/1.1 ${service.refuseWith} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const peer: WsPeer = {
      received: [],
      sendText: (text) => socket.write(frame(0x1, Buffer.from(text))),
      close: (code, reason) => {
        const body = Buffer.alloc(2 + Buffer.byteLength(reason));
        body.writeUInt16BE(code, 0);
        body.write(reason, 2);
        socket.write(frame(0x8, body));
      },
      drop: () => socket.destroy(),
    };
    service.peers.push(peer);
    let buffer = Buffer.alloc(0);
    socket.on('data', (data: Buffer) => {
      buffer = Buffer.concat([buffer, data]);
      for (;;) {
        if (buffer.length < 2) return;
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) { length = buffer.readUInt16BE(2); at = 4; }
        else if (length === 127) { length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + 4 + length) return;
        const mask = buffer.subarray(at, at + 4);
        const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + length));
        for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
        buffer = buffer.subarray(at + 4 + length);
        if (opcode === 0x8) { socket.end(frame(0x8, payload.subarray(0, 2))); return; }
        const message: ClientMessage = opcode === 0x1 ? { text: payload.toString() } : { binary: payload };
        peer.received.push(message);
        service.onMessage(peer, message);
      }
    });
    socket.on('error', () => {});
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  service.url = `ws://127.0.0.1:${(server.address() as { port: number }).port}/api/transcribe-stream`;
  return service;
}
