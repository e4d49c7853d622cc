// What the service this console talks to does with the user's data, as it
// says itself (GET /api/deployment): where it keeps rounds, whether only this
// machine may call it, whether there are accounts, and which engines receive
// audio or text. The privacy texts are made from it, so they are true of the
// deployment the console runs against rather than of a typical one.
import { signal } from '@preact/signals';

/** The language codes the speech engine hears, or "any" of those the console lists. */
export type EngineLanguages = readonly string[] | 'any';

export interface Deployment {
  store: { kind: 'sqlite' | 'postgres'; local: boolean };
  /** The service listens on a loopback address only: no other computer can reach it. */
  loopbackOnly: boolean;
  accounts: boolean;
  speech: {
    engine: 'offline' | 'upstream';
    host?: string;
    languages: EngineLanguages;
    /** The engine finds the language itself when none is chosen. */
    autoDetect: boolean;
  };
  cleanup: { engine: 'rules' | 'upstream'; host?: string };
}

export const DEPLOYMENT_PATH = '/api/deployment';

/** "unknown" until the service answered; "unreachable" when it did not. */
export type DeploymentState = Deployment | 'unknown' | 'unreachable';

export const deployment = signal<DeploymentState>('unknown');

type Row = Record<string, unknown>;
const row = (v: unknown): Row | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Row) : null);
const host = (r: Row): { host?: string } => (typeof r.host === 'string' && r.host !== '' ? { host: r.host } : {});

/** The engine's languages as said; a service too old to say is taken as the
 *  offline engine's English or an upstream's any. */
function engineLanguages(speech: Row, engine: 'offline' | 'upstream'): EngineLanguages {
  const said = speech.languages;
  if (said === 'any') return 'any';
  if (Array.isArray(said)) {
    const codes = said.filter((c): c is string => typeof c === 'string' && c !== '');
    if (codes.length > 0) return codes;
  }
  return engine === 'offline' ? ['en'] : 'any';
}

/** The description from the service's answer; null when it is not one. */
export function parseDeployment(body: unknown): Deployment | null {
  const b = row(body);
  const store = row(b?.store);
  const speech = row(b?.speech);
  const cleanup = row(b?.cleanup);
  if (!b || !store || !speech || !cleanup) return null;
  if (store.kind !== 'sqlite' && store.kind !== 'postgres') return null;
  if (typeof store.local !== 'boolean' || typeof b.loopbackOnly !== 'boolean' || typeof b.accounts !== 'boolean') return null;
  if (speech.engine !== 'offline' && speech.engine !== 'upstream') return null;
  if (cleanup.engine !== 'rules' && cleanup.engine !== 'upstream') return null;
  return {
    store: { kind: store.kind, local: store.local },
    loopbackOnly: b.loopbackOnly,
    accounts: b.accounts,
    speech: {
      engine: speech.engine,
      ...host(speech),
      languages: engineLanguages(speech, speech.engine),
      autoDetect: typeof speech.autoDetect === 'boolean' ? speech.autoDetect : speech.engine === 'upstream',
    },
    cleanup: { engine: cleanup.engine, ...host(cleanup) },
  };
}

/** Asks the service once; `get` is a GET with the console's headers. */
export async function loadDeployment(get: (path: string) => Promise<Response>): Promise<DeploymentState> {
  let state: DeploymentState = 'unreachable';
  try {
    const response = await get(DEPLOYMENT_PATH);
    if (response.ok) state = parseDeployment(await response.json()) ?? 'unreachable';
    else await response.body?.cancel().catch(() => {});
  } catch {
    state = 'unreachable';
  }
  deployment.value = state;
  return state;
}

/** A host name (with or without its port) that is this machine. */
export function isLoopbackHost(name: string | undefined): boolean {
  if (!name) return false;
  let h = name.toLowerCase();
  if (h.startsWith('[')) h = h.slice(1, h.indexOf(']') > 0 ? h.indexOf(']') : undefined);
  else if (h.split(':').length === 2) h = h.split(':')[0]!;
  return h === 'localhost' || h === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

/** Whether nothing of the user's dictations leaves this machine in this deployment. */
export function staysOnThisMachine(d: Deployment): boolean {
  return d.loopbackOnly && !d.accounts && d.store.local
    && (d.speech.engine === 'offline' || isLoopbackHost(d.speech.host))
    && (d.cleanup.engine === 'rules' || isLoopbackHost(d.cleanup.host));
}
