// The streamed clean-up of a dictated transcript.
import type { PostJson } from './requests';
import type { Prefs } from './prefs';
import { currentStyleField, type KindChoice } from './style';
import { vocabularyFields, type VocabularyFields } from './vocabulary';

export interface CleanRequest {
  transcript: string;
  /** The foreground application's name; "" for console presses and handsfree rounds. */
  context: string;
  /** The recording's length in milliseconds; absent when the clean-up runs again on a stored transcript. */
  speechMs?: number;
  /** The round this clean-up belongs to (from its transcription, or the history entry on a retry). */
  roundId?: string;
}

export interface CleanOutcome {
  /** The cleaned text, "" on any failure (partial text is discarded). */
  text: string;
  /** Milliseconds from the call until the first piece was read; absent when none arrived. */
  ttft?: number;
  /** The service's id of the round (its `X-Voxlet-Round` header). */
  roundId?: string;
  /** Whether the service kept the round; absent when the stream did not say. */
  stored?: boolean;
}

/** Starts the service's report after the last text piece: the report is JSON. */
export const STORED_MARK = '\u001e';

export interface CleanOptions {
  /** The preferences the word list, the replacements and the style choices are read from as
   *  they stand when the request is sent; without them, none. */
  prefs?: Pick<Prefs, 'myWords' | 'replacements' | 'style'>;
  /** The word list and replacements, in place of the preferences'. */
  vocabulary?: VocabularyFields;
  /** The user's style choices, in place of the preferences'. */
  style?: Record<string, KindChoice> | null;
  now?: () => number;
  /** The service's JSON request (the page's ServiceClient). */
  post: PostJson;
}

/** The request body with its keys in the order the service documents; no `context` key when
 *  empty, no `speechMs` key when absent, no `style` key when the user changed no style. */
export function cleanBody(request: CleanRequest, vocabulary: VocabularyFields, style: Record<string, KindChoice> | null = null): Record<string, unknown> {
  const body: Record<string, unknown> = {
    transcript: request.transcript,
    vocabulary: vocabulary.vocabulary,
    replacements: vocabulary.replacements,
  };
  if (request.context !== '') body.context = request.context;
  if (request.speechMs !== undefined) body.speechMs = Math.round(request.speechMs);
  if (request.roundId !== undefined) body.roundId = request.roundId;
  if (style !== null) body.style = style;
  body.reportStored = true;
  return body;
}

/**
 * Sends the transcript for clean-up and reads the answer as it streams. `onText` gets the text
 * received so far after every piece. The pieces are decoded as one stream, so a character split
 * between two pieces comes out whole. Never throws.
 */
export async function cleanUp(request: CleanRequest, onText: (soFar: string) => void = () => {}, options: CleanOptions): Promise<CleanOutcome> {
  const now = options.now ?? (() => performance.now());
  const post = options.post;
  const start = now();
  let ttft: number | undefined;
  let roundId: string | undefined;
  let report: string | null = null;
  const outcome = (text: string): CleanOutcome => {
    const result: CleanOutcome = { text };
    if (ttft !== undefined) result.ttft = ttft;
    if (roundId !== undefined) result.roundId = roundId;
    const stored = storedReport(report);
    if (stored !== undefined) result.stored = stored;
    return result;
  };
  try {
    const response = await post('/api/clean', cleanBody(request, options.vocabulary ?? vocabularyFields(options.prefs?.myWords.value ?? '', options.prefs?.replacements.value ?? ''),
      options.style !== undefined ? options.style : currentStyleField(options.prefs?.style.value ?? '')));
    roundId = response.headers?.get('x-voxlet-round')?.trim() || undefined;
    if (!response.ok || !response.body) {
      await response.body?.cancel().catch(() => {});
      return outcome('');
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let text = '';
    // Text after the mark is the service's report, never part of what is shown or pasted.
    const take = (piece: string) => {
      if (piece === '') return;
      if (report !== null) { report += piece; return; }
      const mark = piece.indexOf(STORED_MARK);
      if (mark < 0) { text += piece; onText(text); return; }
      report = piece.slice(mark + 1);
      if (mark > 0) { text += piece.slice(0, mark); onText(text); }
    };
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.length === 0) continue;
      ttft ??= now() - start;
      take(decoder.decode(value, { stream: true }));
    }
    // A stream that ends inside a character gets the replacement character rather than losing it.
    take(decoder.decode());
    return outcome(text);
  } catch {
    return outcome('');
  }
}

/** The stream's report `{"stored": …}`; undefined when there was none or it cannot be read. */
function storedReport(report: string | null): boolean | undefined {
  if (report === null) return undefined;
  try {
    const body: unknown = JSON.parse(report);
    const stored = body && typeof body === 'object' ? (body as Record<string, unknown>).stored : undefined;
    return typeof stored === 'boolean' ? stored : undefined;
  } catch {
    return undefined;
  }
}
