// Every service request: POST to serviceBaseUrl + path, in one of three forms.
// No retries, no time-outs, no cancellation: the calling feature decides what
// a failure means for the user.
import { serviceBaseUrl } from './config';
import { authHeaders } from './session';

export const serviceUrl = (path: string): string => serviceBaseUrl() + path;

/** JSON body; the content type comes first, then the bearer token. */
export function postJson(path: string, body: unknown): Promise<Response> {
  return fetch(serviceUrl(path), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...authHeaders() },
    body: JSON.stringify(body),
  });
}

/** Multipart body; the request layer sets the content type with its boundary. */
export function postForm(path: string, form: FormData): Promise<Response> {
  return fetch(serviceUrl(path), { method: 'POST', headers: authHeaders(), body: form });
}

/** A GET with the console's headers (the bearer token when one is cached). */
export function getFrom(path: string): Promise<Response> {
  return fetch(serviceUrl(path), { headers: authHeaders() });
}

/** No body at all. */
export function postEmpty(path: string): Promise<Response> {
  return fetch(serviceUrl(path), { method: 'POST', headers: authHeaders() });
}

/** The `error` text of a failed answer's JSON body, when it has one. */
export async function errorText(response: Response): Promise<string | null> {
  try {
    const body: unknown = await response.json();
    const error = body && typeof body === 'object' ? (body as Record<string, unknown>).error : undefined;
    return typeof error === 'string' && error.trim() ? error : null;
  } catch {
    return null;
  }
}
