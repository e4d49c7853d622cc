// One transcription request per round: the whole 16 kHz WAV, and the language when one is chosen.
import { texts } from '../texts/console';
import { TRANSCRIBE_FAILED } from '../texts/dictation';
import { serviceBaseUrl } from './config';
import { postForm } from './requests';

export type TranscribeOutcome =
  | { ok: true; text: string; sttServer?: number }
  | { ok: false; message: string; unreachable?: boolean };

export type PostForm = (path: string, form: FormData) => Promise<Response>;

/** The form fields in the order the service expects: the audio, then the language unless auto-detect. */
export function transcribeForm(wav: Blob, language: string): FormData {
  const form = new FormData();
  form.append('audio', wav, 'recording');
  if (language !== '') form.append('language', language);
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
export async function transcribe(wav: Blob, language: string, onHeaders: () => void = () => {}, post: PostForm = postForm): Promise<TranscribeOutcome> {
  let response: Response;
  try {
    response = await post('/api/transcribe', transcribeForm(wav, language));
  } catch {
    // The request never got an answer: the web view's own words for that ("Load failed",
    // "Failed to fetch") mean nothing to a user, the service's address does.
    return { ok: false, message: texts.host.serviceMissing(serviceBaseUrl() || '/api'), unreachable: true };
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
  return sttServer === undefined ? { ok: true, text: transcript } : { ok: true, text: transcript, sttServer };
}
