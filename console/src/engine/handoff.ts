// The browser's hand-off page: what its address says and where it sends the browser.

export type Handoff =
  | { kind: 'code'; link: string }
  | { kind: 'failed'; reason: string | null };

/** The program's link for an authorisation code. */
export function desktopLink(code: string): string {
  return `voxlet://auth?code=${encodeURIComponent(code)}`;
}

/** Reads `code`, else `error_description`, else `error` from the page's query. */
export function readHandoff(search: string): Handoff {
  const query = new URLSearchParams(search);
  const code = query.get('code');
  if (code) return { kind: 'code', link: desktopLink(code) };
  return { kind: 'failed', reason: query.get('error_description') || query.get('error') || null };
}
