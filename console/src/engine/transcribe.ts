// One transcription request per round: the whole 16 kHz WAV, the language when one is chosen, and
// the word list, so that the recogniser itself can hear the user's names and terms.
import { texts } from '../texts/console';
import { TRANSCRIBE_FAILED } from '../texts/dictation';
import type { PostForm } from './requests';

export type TranscribeOutcome =
  | { ok: true; text: string; sttServer?: number; roundId?: string }
  | { ok: false; message: string; unreachable?: boolean };

/** The part of the page's ServiceClient a transcription uses. */
export interface TranscribeService {
  readonly baseUrl: string;
  readonly postForm: PostForm;
}

/**
 * The form fields in the order the service expects: the audio, then the language unless
 * auto-detect, then the word-list entries one a line unless there are none, then the round's id.
 */
export function transcribeForm(wav: Blob, language: string, vocabulary: readonly string[] = [], roundId?: string): FormData {
  const form = new FormData();
  form.append('audio', wav, 'recording');
  if (language !== '') form.append('language', language);
  if (vocabulary.length > 0) form.append('vocabulary', vocabulary.join('\n'));
  if (roundId !== undefined) form.append('roundId', roundId);
  return form;
}

function sttServerMs(response: Response): number | undefined {
  const header = response.headers.get('x-stt-ms');
  if (header === null || header.trim() === '') return undefined;
  const value = Number(header);
  return Number.isFinite(value) ? value : undefined;
}

/**
 * Sends the recording and reads the transcript. `onHeaders` runs the moment the response headers
 * arrive, so the caller can take its `stt` time. Never throws: failures come back as the message
 * the error banner shows.
 */
export async function transcribe(
  wav: Blob, language: string, onHeaders: () => void, service: TranscribeService, vocabulary: readonly string[] = [],
): Promise<TranscribeOutcome> {
  let response: Response;
  try {
    response = await service.postForm('/api/transcribe', transcribeForm(wav, language, vocabulary));
  } catch {
    // The request never got an answer: the web view's own words for that ("Load failed",
    // "Failed to fetch") mean nothing to a user, the service's address does.
    return { ok: false, message: texts.host.serviceMissing(service.baseUrl || '/api'), unreachable: true };
  }
  onHeaders();
  const sttServer = sttServerMs(response);
  if (!response.ok) {
    // A failed answer may come from a proxy in front of the service, so it need not be JSON.
    let body: unknown = null;
    try { body = await response.json(); } catch { /* no message to show but the fixed one */ }
    const error = body && typeof body === 'object' ? (body as Record<string, unknown>).error : undefined;
    return { ok: false, message: typeof error === 'string' && error.trim() !== '' ? error : TRANSCRIBE_FAILED };
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    return { ok: false, message: TRANSCRIBE_FAILED };
  }
  const text = body && typeof body === 'object' ? (body as Record<string, unknown>).text : undefined;
  const transcript = typeof text === 'string' ? text.trim() : '';
  const id = body && typeof body === 'object' ? (body as Record<string, unknown>).roundId : undefined;
  return {
    ok: true, text: transcript,
    ...(sttServer !== undefined && { sttServer }),
    ...(typeof id === 'string' && id !== '' && { roundId: id }),
  };
}
