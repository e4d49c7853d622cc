// How the clean-up writes for each kind of application: the kinds the service
// knows with their built-in applications and rules (GET /api/style), and the
// user's own changes, kept as a preference and sent with every clean-up as
// its `style` field. A change that brings a rule back to the built-in one
// drops it, so only real changes travel.
import { computed, signal, type ReadonlySignal } from '@preact/signals';
import type { Prefs } from './prefs';

export const KINDS = ['terminal', 'editor', 'chat', 'other'] as const;
export type Kind = (typeof KINDS)[number];
export type Period = 'always' | 'never' | 'longer';
export const PERIODS: readonly Period[] = ['always', 'never', 'longer'];

export interface KindRules { period: Period; capitals: boolean; symbols: boolean }
export interface BuiltInKind extends KindRules { kind: Kind; apps: string[] }

/** The user's changes to one kind; a rule that is absent is the built-in one. */
export interface KindChoice { apps?: string[]; period?: Period; capitals?: boolean; symbols?: boolean }
export type StyleChoices = Partial<Record<Kind, KindChoice>>;

/** The service's bounds on the field: applications per kind, and bytes per name. */
export const MAX_KIND_APPS = 64;
export const MAX_APP_BYTES = 80;

export const STYLE_PATH = '/api/style';

const isKind = (k: unknown): k is Kind => typeof k === 'string' && (KINDS as readonly string[]).includes(k);
const isPeriod = (p: unknown): p is Period => typeof p === 'string' && (PERIODS as readonly string[]).includes(p);
const utf8Bytes = (s: string) => new TextEncoder().encode(s).length;

/** The kinds from the service's answer, in its order; null when it is not that answer. */
export function builtInFromAnswer(body: unknown): BuiltInKind[] | null {
  const kinds = body && typeof body === 'object' ? (body as Record<string, unknown>).kinds : undefined;
  if (!Array.isArray(kinds)) return null;
  const out: BuiltInKind[] = [];
  for (const k of kinds) {
    const r = k && typeof k === 'object' ? (k as Record<string, unknown>) : {};
    if (!isKind(r.kind) || !isPeriod(r.period) || typeof r.capitals !== 'boolean' || typeof r.symbols !== 'boolean') return null;
    const apps = Array.isArray(r.apps) ? r.apps.filter((a): a is string => typeof a === 'string') : [];
    out.push({ kind: r.kind, apps, period: r.period, capitals: r.capitals, symbols: r.symbols });
  }
  return out;
}

/** The stored choices; anything that does not read as choices is none. */
export function parseChoices(json: string): StyleChoices {
  let raw: unknown;
  try { raw = JSON.parse(json); } catch { return {}; }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
  const out: StyleChoices = {};
  for (const [kind, value] of Object.entries(raw as Record<string, unknown>)) {
    if (!isKind(kind) || !value || typeof value !== 'object') continue;
    const v = value as Record<string, unknown>;
    const choice: KindChoice = {};
    if (Array.isArray(v.apps)) choice.apps = v.apps.filter((a): a is string => typeof a === 'string');
    if (isPeriod(v.period)) choice.period = v.period;
    if (typeof v.capitals === 'boolean') choice.capitals = v.capitals;
    if (typeof v.symbols === 'boolean') choice.symbols = v.symbols;
    out[kind] = choice;
  }
  return out;
}

/** The names typed into a kind's box: one per line, trimmed, empty lines left out. */
export function appLines(text: string): string[] {
  return text.split('\n').map((l) => l.trim()).filter((l) => l !== '');
}

/** Names the user put under more than one kind (the first kind in table order keeps them). */
export function listedTwice(choices: StyleChoices): string[] {
  const seen = new Set<string>();
  const twice = new Set<string>();
  for (const kind of KINDS) {
    for (const app of new Set((choices[kind]?.apps ?? []).map((a) => a.trim().toLowerCase()))) {
      if (app === '') continue;
      if (seen.has(app)) twice.add(app);
      seen.add(app);
    }
  }
  return [...twice];
}

/**
 * The clean-up's `style` field, or null when the user changed nothing. It is always one the
 * service accepts: a name listed under an earlier kind, an empty one and one over the size
 * bound are left out, and each kind sends at most the bound's number of names.
 */
export function styleField(choices: StyleChoices): Record<string, KindChoice> | null {
  const field: Record<string, KindChoice> = {};
  const taken = new Set<string>();
  for (const kind of KINDS) {
    const c = choices[kind];
    if (!c) continue;
    const out: KindChoice = {};
    const apps: string[] = [];
    for (const app of c.apps ?? []) {
      const name = app.trim();
      const key = name.toLowerCase();
      if (name === '' || utf8Bytes(name) > MAX_APP_BYTES || taken.has(key) || apps.length >= MAX_KIND_APPS) continue;
      taken.add(key);
      apps.push(name);
    }
    if (apps.length > 0) out.apps = apps;
    if (c.period !== undefined) out.period = c.period;
    if (c.capitals !== undefined) out.capitals = c.capitals;
    if (c.symbols !== undefined) out.symbols = c.symbols;
    if (Object.keys(out).length > 0) field[kind] = out;
  }
  return Object.keys(field).length > 0 ? field : null;
}

/** The field for the choices as stored (the style preference's JSON). */
export function currentStyleField(stored: string): Record<string, KindChoice> | null {
  return styleField(parseChoices(stored));
}

export type StyleTableState = 'loading' | 'ready' | 'unavailable';

export interface StyleRow extends KindRules {
  kind: Kind;
  builtInApps: string[];
  /** The user's own names for the kind, as typed. */
  userApps: string;
  /** Rules the user set differently from the built-in ones. */
  changed: boolean;
}

export interface StyleModel {
  readonly state: ReadonlySignal<StyleTableState>;
  readonly rows: ReadonlySignal<StyleRow[]>;
  readonly twice: ReadonlySignal<string[]>;
  load(): Promise<void>;
  setApps(kind: Kind, text: string): void;
  setRule<K extends keyof KindRules>(kind: Kind, rule: K, value: KindRules[K]): void;
  reset(kind: Kind): void;
}

export interface StyleDeps {
  /** A GET to the service with the console's headers. */
  get(path: string): Promise<Response>;
  /** Where the choices are kept. */
  prefs: Pick<Prefs, 'style' | 'setStyle'>;
}

export function createStyleModel(deps: StyleDeps): StyleModel {
  const { style, setStyle } = deps.prefs;
  const state = signal<StyleTableState>('loading');
  const builtIn = signal<BuiltInKind[]>([]);
  // The boxes' texts as typed (with their blank lines), so typing is never rewritten under the cursor.
  const typed = signal<Partial<Record<Kind, string>>>({});
  const choices = computed(() => parseChoices(style.value));

  const rows = computed<StyleRow[]>(() => builtIn.value.map((b) => {
    const c = choices.value[b.kind] ?? {};
    return {
      kind: b.kind,
      builtInApps: b.apps,
      userApps: typed.value[b.kind] ?? (c.apps ?? []).join('\n'),
      period: c.period ?? b.period,
      capitals: c.capitals ?? b.capitals,
      symbols: c.symbols ?? b.symbols,
      changed: c.period !== undefined || c.capitals !== undefined || c.symbols !== undefined,
    };
  }));
  const twice = computed(() => listedTwice(choices.value));

  function save(next: StyleChoices): void {
    const kept: StyleChoices = {};
    for (const kind of KINDS) {
      const c = next[kind];
      if (c && Object.keys(c).length > 0) kept[kind] = c;
    }
    setStyle(Object.keys(kept).length > 0 ? JSON.stringify(kept) : '');
  }

  function change(kind: Kind, edit: (c: KindChoice) => void): void {
    const next = parseChoices(style.peek());
    const c: KindChoice = { ...next[kind] };
    edit(c);
    next[kind] = c;
    save(next);
  }

  return {
    state,
    rows,
    twice,
    async load() {
      try {
        const response = await deps.get(STYLE_PATH);
        const kinds = response.ok ? builtInFromAnswer(await response.json()) : null;
        if (kinds) {
          builtIn.value = kinds;
          state.value = 'ready';
          return;
        }
      } catch {
        // Said below: the table cannot be shown without the service's kinds.
      }
      if (builtIn.peek().length === 0) state.value = 'unavailable';
    },
    setApps(kind, text) {
      typed.value = { ...typed.peek(), [kind]: text };
      change(kind, (c) => {
        const apps = appLines(text);
        if (apps.length > 0) c.apps = apps;
        else delete c.apps;
      });
    },
    setRule(kind, rule, value) {
      const b = builtIn.peek().find((k) => k.kind === kind);
      change(kind, (c) => {
        if (b && b[rule] === value) delete c[rule];
        else (c as KindRules)[rule] = value;
      });
    },
    reset(kind) {
      change(kind, (c) => { delete c.period; delete c.capitals; delete c.symbols; });
    },
  };
}
