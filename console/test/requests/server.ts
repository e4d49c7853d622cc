// A real HTTP server on 127.0.0.1 for the service requests; each test scripts its answer.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { ServiceClient } from '../../src/engine/requests';

export interface Received { method: string; path: string; headers: IncomingMessage['headers']; body: Buffer }
export type Handler = (req: Received, res: ServerResponse) => void;

export interface TestService {
  url: string;
  /** Requests to this server, without a token. */
  client: ServiceClient;
  received: Received[];
  answer(handler: Handler): void;
  close(): Promise<void>;
}

/** Starts the server; its `client` sends the console's requests to it. */
export async function startService(): Promise<TestService> {
  let handler: Handler = (_req, res) => res.writeHead(500).end();
  const received: Received[] = [];
  const server: Server = createServer((req, res) => {
    const parts: Buffer[] = [];
    req.on('data', (part: Buffer) => parts.push(part));
    req.on('end', () => {
      const r = { method: req.method ?? '', path: req.url ?? '', headers: req.headers, body: Buffer.concat(parts) };
      received.push(r);
      handler(r, res);
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  return {
    url,
    client: new ServiceClient({ baseUrl: url, token: () => null }),
    received,
    answer: (h) => { handler = h; },
    close: () => new Promise((ok) => { server.closeAllConnections(); server.close(() => ok()); }),
  };
}

/** The multipart body as the service would parse it. */
export async function parseForm(req: Received): Promise<FormData> {
  return new Response(new Uint8Array(req.body), { headers: { 'content-type': String(req.headers['content-type']) } }).formData();
}

export const json = (res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) =>
  res.writeHead(status, { 'content-type': 'application/json', ...headers }).end(JSON.stringify(body));
