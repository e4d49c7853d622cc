// The streamed clean-up of a dictated transcript.
import { postJson } from './requests';
import { vocabularyFields, type VocabularyFields } from './vocabulary';

export type PostJson = (path: string, body: unknown) => Promise<Response>;

export interface CleanRequest {
  transcript: string;
  /** The foreground application's name; "" for console presses and handsfree rounds. */
  context: string;
  /** The recording's length in milliseconds; absent when the clean-up runs again on a stored transcript. */
  speechMs?: number;
}

export interface CleanOutcome {
  /** The cleaned text, "" on any failure (partial text is discarded). */
  text: string;
  /** Milliseconds from the call until the first piece was read; absent when none arrived. */
  ttft?: number;
}

export interface CleanOptions {
  /** The word list and replacements; read from the vocabulary texts as they stand now by default. */
  vocabulary?: VocabularyFields;
  now?: () => number;
  post?: PostJson;
}

/** The request body with its keys in the order the service documents; no `context` key when
 *  empty, no `speechMs` key when absent. */
export function cleanBody(request: CleanRequest, vocabulary: VocabularyFields): Record<string, unknown> {
  const body: Record<string, unknown> = {
    transcript: request.transcript,
    vocabulary: vocabulary.vocabulary,
    replacements: vocabulary.replacements,
  };
  if (request.context !== '') body.context = request.context;
  if (request.speechMs !== undefined) body.speechMs = Math.round(request.speechMs);
  return body;
}

/**
 * Sends the transcript for clean-up and reads the answer as it streams. `onText` gets the text
 * received so far after every piece. The pieces are decoded as one stream, so a character split
 * between two pieces comes out whole. Never throws.
 */
export async function cleanUp(request: CleanRequest, onText: (soFar: string) => void = () => {}, options: CleanOptions = {}): Promise<CleanOutcome> {
  const now = options.now ?? (() => performance.now());
  const post = options.post ?? postJson;
  const start = now();
  let ttft: number | undefined;
  const outcome = (text: string): CleanOutcome => (ttft === undefined ? { text } : { text, ttft });
  try {
    const response = await post('/api/clean', cleanBody(request, options.vocabulary ?? vocabularyFields()));
    if (!response.ok || !response.body) {
      await response.body?.cancel().catch(() => {});
      return outcome('');
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let text = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.length === 0) continue;
      ttft ??= now() - start;
      text += decoder.decode(value, { stream: true });
      onText(text);
    }
    // A stream that ends inside a character gets the replacement character rather than losing it.
    const tail = decoder.decode();
    if (tail !== '') {
      text += tail;
      onText(text);
    }
    return outcome(text);
  } catch {
    return outcome('');
  }
}
