// A take sent to the service while it is spoken, over one WebSocket per take:
// the service decodes each piece as it arrives, says what it has heard so far,
// and answers the final transcript right after "end". Whenever the stream
// cannot give that transcript (the route is refused or switched off, the engine
// takes whole recordings only, no decoder is free, the connection drops), the
// outcome is null and the round sends the whole take to /api/transcribe as
// before: the user sees no difference but the time.
import { swapBytes16 } from './audio/wav';

export const STREAM_PATH = '/api/transcribe-stream';
/** After "end" the service answers within milliseconds, or after waiting at most its
 *  decoder wait when it was still opening; past this the take goes the batch way. */
export const FINAL_WAIT_MS = 15_000;

export interface StreamOutcome { text: string }

export interface TakeStream {
  /** The take's next 16 kHz samples, in order. Sent as soon as the connection is open. */
  send(samples: Int16Array): void;
  /** Ends the take: the final transcript, or null when the stream could not give one. Every
   *  call gives the same answer. */
  end(): Promise<StreamOutcome | null>;
  /** The take was rejected at the release: the service drops it too. */
  discard(): void;
}

export interface StreamOptions {
  language: string;
  /** The user's word list, so that the recogniser hears the user's words while they are spoken. */
  vocabulary?: readonly string[];
  /** What the service has heard so far; called only while the take is open. */
  onPartial?: (text: string) => void;
  /** Read when the connection opens, so a token refreshed meanwhile is the one sent. */
  token: () => string | null;
  /** The stream's address (see streamUrl). */
  url: string;
  socket?: (url: string) => WebSocket;
  setTimeout?: (fn: () => void, ms: number) => unknown;
}

/** The stream's address: the service's origin (`serviceBaseUrl`) with ws(s) for http(s); "" is
 *  the origin of the page at `pageHref`. */
export function streamUrl(base: string, pageHref: string): string {
  const url = new URL((base || new URL(pageHref).origin) + STREAM_PATH);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return url.href;
}

type Message = string | ArrayBuffer;

/** The service reads little-endian samples; typed arrays hold the platform's order, which almost always agrees. */
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** Opens the take's stream. Never throws: a stream that cannot be had ends in null. */
export function openTakeStream(options: StreamOptions): TakeStream {
  const token = options.token;
  const later = options.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  let socket: WebSocket | null = null;
  let open = false;
  let failed = false;
  let ended = false;
  /** What was sent before the connection opened, in order. */
  const waiting: Message[] = [];
  let settle: ((outcome: StreamOutcome | null) => void) | null = null;
  let ending: Promise<StreamOutcome | null> | null = null;
  let outcome: StreamOutcome | null | undefined;

  const finish = (result: StreamOutcome | null) => {
    if (outcome !== undefined) return;
    outcome = result;
    settle?.(result);
  };
  const fail = () => {
    failed = true;
    waiting.length = 0;
    finish(null);
    try { socket?.close(); } catch { /* already closing: nothing more to release */ }
  };
  const put = (message: Message) => {
    if (failed || !socket) return;
    if (!open) { waiting.push(message); return; }
    try { socket.send(message); } catch { fail(); }
  };

  try {
    socket = (options.socket ?? ((url) => new WebSocket(url)))(options.url);
    socket.binaryType = 'arraybuffer';
  } catch {
    failed = true;
    socket = null;
  }
  if (socket) {
    const ws = socket;
    ws.onopen = () => {
      open = true;
      try {
        ws.send(JSON.stringify({ type: 'start', token: token() ?? '', language: options.language, vocabulary: options.vocabulary ?? [] }));
        for (const message of waiting) ws.send(message);
      } catch { fail(); }
      waiting.length = 0;
    };
    ws.onmessage = (event: MessageEvent) => {
      if (typeof event.data !== 'string') return;
      let message: unknown;
      try { message = JSON.parse(event.data); } catch { return fail(); }
      if (!message || typeof message !== 'object') return;
      const { type, text } = message as { type?: unknown; text?: unknown };
      if (type === 'partial' && typeof text === 'string' && !ended) options.onPartial?.(text);
      if (type === 'final' && typeof text === 'string') {
        finish({ text: text.trim() });
        try { ws.close(1000); } catch { /* the transcript is already here */ }
      }
    };
    // Browsers follow an error with a close, but not every WebSocket does after a refused
    // handshake; either one ends a stream that has not given its transcript.
    ws.onclose = () => { if (outcome === undefined) fail(); };
    ws.onerror = () => { if (outcome === undefined) fail(); };
  }

  return {
    send(samples) {
      if (ended || samples.length === 0) return;
      // A copy: the caller's buffer may be reused, and a queued piece must keep its samples.
      const copy = samples.slice();
      if (!LITTLE_ENDIAN) swapBytes16(new Uint8Array(copy.buffer));
      put(copy.buffer);
    },
    end() {
      // Once: a handsfree utterance ends its stream at its speech end and reads the answer
      // when its turn in the queue comes.
      if (ending) return ending;
      ended = true;
      put(JSON.stringify({ type: 'end' }));
      if (failed) ending = Promise.resolve(null);
      else if (outcome !== undefined) ending = Promise.resolve(outcome);
      else {
        ending = new Promise((resolve) => {
          settle = resolve;
          later(() => fail(), FINAL_WAIT_MS);
        });
      }
      return ending;
    },
    discard() {
      if (ended) return;
      ended = true;
      put(JSON.stringify({ type: 'discard' }));
      // Sent once open; a stream still connecting is simply closed.
      if (!open) fail();
      else finish(null);
    },
  };
}
