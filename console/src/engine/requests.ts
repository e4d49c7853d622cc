// Every service request: POST to the service's base address + path, in one of
// three forms, or a GET. The page's composition root builds one ServiceClient
// and hands it the service's address and where the bearer token comes from;
// tests build their own against a local server.
// No retries, no time-outs, no cancellation: the calling feature decides what
// a failure means for the user.

export type PostJson = (path: string, body: unknown) => Promise<Response>;
export type PostForm = (path: string, form: FormData) => Promise<Response>;
export type GetFrom = (path: string) => Promise<Response>;
export type PostEmpty = (path: string) => Promise<Response>;

export interface ServiceClientOptions {
  /** Origin of the service, no trailing slash needed; "" means the page's own origin. */
  baseUrl: string;
  /** The bearer token, read as each request is built; null without a session. */
  token: () => string | null;
  /** The page's fetch by default. */
  fetch?: typeof fetch;
}

/** The service's requests. The methods are bound, so a feature can be handed one alone. */
export class ServiceClient {
  /** The service's origin, no trailing slash; "" means the page's own origin. */
  readonly baseUrl: string;
  /** The bearer token as it is now. */
  readonly token: () => string | null;
  private readonly fetch: typeof fetch;

  constructor(options: ServiceClientOptions) {
    this.baseUrl = options.baseUrl.replace(/\/+$/, '');
    this.token = options.token;
    this.fetch = options.fetch ?? ((input, init) => fetch(input, init));
  }

  url = (path: string): string => this.baseUrl + path;

  /** Bearer header when a token is there, otherwise nothing. */
  authHeaders = (): Record<string, string> => {
    const token = this.token();
    return token ? { Authorization: `Bearer ${token}` } : {};
  };

  /** JSON body; the content type comes first, then the bearer token. */
  postJson: PostJson = (path, body) => this.fetch(this.url(path), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...this.authHeaders() },
    body: JSON.stringify(body),
  });

  /** Multipart body; the request layer sets the content type with its boundary. */
  postForm: PostForm = (path, form) => this.fetch(this.url(path), { method: 'POST', headers: this.authHeaders(), body: form });

  /** A GET with the console's headers (the bearer token when there is one). */
  getFrom: GetFrom = (path) => this.fetch(this.url(path), { headers: this.authHeaders() });

  /** No body at all. */
  postEmpty: PostEmpty = (path) => this.fetch(this.url(path), { method: 'POST', headers: this.authHeaders() });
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
