// The three settings that name the remote parties. Defaults are fixed at
// build time (VITE_* variables); whoever serves the pages may override them
// through /config.js (window.__VOXLET_CONFIG__, which the page's composition
// root passes to setConfig), so a deployment can point the console elsewhere
// without rebuilding anything.

export interface ConsoleConfig {
  /** Origin of the service, no trailing slash; "" means the page's own origin. */
  serviceBaseUrl: string;
  supabaseUrl: string;
  supabaseAnonKey: string;
}

declare global {
  interface Window { __VOXLET_CONFIG__?: Partial<Record<keyof ConsoleConfig, unknown>> }
}

export const DEFAULT_SERVICE_BASE_URL = 'http://127.0.0.1:8787';

function buildDefaults(): ConsoleConfig {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
  return {
    serviceBaseUrl: env.VITE_SERVICE_BASE_URL ?? DEFAULT_SERVICE_BASE_URL,
    supabaseUrl: env.VITE_SUPABASE_URL ?? '',
    supabaseAnonKey: env.VITE_SUPABASE_ANON_KEY ?? '',
  };
}

/** Merges the served overrides over the defaults. Only strings count; a
 *  malformed override is ignored rather than breaking the page. */
export function resolveConfig(overrides: unknown, defaults: ConsoleConfig = buildDefaults()): ConsoleConfig {
  const result = { ...defaults };
  if (overrides && typeof overrides === 'object') {
    for (const key of ['serviceBaseUrl', 'supabaseUrl', 'supabaseAnonKey'] as const) {
      const value = (overrides as Record<string, unknown>)[key];
      if (typeof value === 'string') result[key] = value.trim();
    }
  }
  result.serviceBaseUrl = result.serviceBaseUrl.replace(/\/+$/, '');
  return result;
}

let current: ConsoleConfig | undefined;

export function getConfig(): ConsoleConfig {
  current ??= resolveConfig(undefined);
  return current;
}

/** Tests and page setups pin the configuration. */
export function setConfig(config: ConsoleConfig): void {
  current = resolveConfig(config, config);
}

/** The configuration of a page that is served a /config.js: its overrides over the build's defaults. */
export function loadServedConfig(overrides: unknown): void {
  current = resolveConfig(overrides);
}

export const serviceBaseUrl = (): string => getConfig().serviceBaseUrl;

export function isSupabaseConfigured(): boolean {
  const { supabaseUrl, supabaseAnonKey } = getConfig();
  return supabaseUrl !== '' && supabaseAnonKey !== '';
}
