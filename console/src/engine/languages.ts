// Which dictation languages the console offers: those of its list that the
// service's speech engine hears (GET /api/deployment says which), with
// auto-detect only where the engine finds the language itself. Until the
// service has answered, or when it cannot be reached, nothing is known about
// the engine and the whole list stays offered.
import type { DeploymentState, EngineLanguages } from './deployment';
import { LANGUAGES, type Language } from './prefs';

export type Listener =
  | { kind: 'unknown' }
  | { kind: 'unreachable' }
  /** `local`: the service listens on this computer only, so the recogniser runs here. */
  | { kind: 'offline'; local: boolean }
  | { kind: 'upstream'; host?: string; languages: EngineLanguages; autoDetect: boolean };

export interface LanguageOffer {
  /** The choices in display order; a code is the engine's own spelling of it. */
  options: readonly Language[];
  listener: Listener;
}

const AUTO_DETECT = LANGUAGES[0]!;
const SPOKEN = LANGUAGES.slice(1);

function englishName(code: string): string {
  try {
    return new Intl.DisplayNames(['en'], { type: 'language', fallback: 'code' }).of(code) ?? code;
  } catch {
    // Not a well-formed tag: the code as the engine wrote it.
    return code;
  }
}

/** "pt-BR" and "pt_br" are Portuguese to the list. */
const base = (code: string): string => code.toLowerCase().split(/[-_]/)[0]!;

export function languageOffer(state: DeploymentState): LanguageOffer {
  if (state === 'unknown' || state === 'unreachable') return { options: LANGUAGES, listener: { kind: state } };
  const { speech } = state;
  const heard = speech.languages;
  const spoken = heard === 'any'
    ? SPOKEN
    : [
      ...SPOKEN.flatMap((l) => {
        const code = heard.find((c) => base(c) === l.code);
        return code === undefined ? [] : [{ code, label: l.label }];
      }),
      // A language the engine names that the list does not know is offered under its English
      // name (Latin letters, which every font draws), so nothing the engine hears is hidden.
      ...heard.filter((c) => !SPOKEN.some((l) => l.code === base(c))).map((code) => ({ code, label: englishName(code) })),
    ];
  const options = speech.autoDetect ? [AUTO_DETECT, ...spoken] : spoken;
  const listener: Listener = speech.engine === 'offline'
    ? { kind: 'offline', local: state.loopbackOnly }
    : { kind: 'upstream', ...(speech.host ? { host: speech.host } : {}), languages: heard, autoDetect: speech.autoDetect };
  return { options, listener };
}

/** The language a round is sent with: the chosen one when the engine hears it,
 *  else the first the engine offers (English for the offline engine), so a
 *  choice made against another engine never makes every round fail. With
 *  nothing known of the engine the choice goes as it is. */
export function heardLanguage(chosen: string, offer: LanguageOffer): string {
  const known = offer.listener.kind !== 'unknown' && offer.listener.kind !== 'unreachable';
  if (!known || offer.options.length === 0 || offer.options.some((l) => l.code === chosen)) return chosen;
  const same = offer.options.find((l) => l.code !== '' && base(l.code) === base(chosen) && chosen !== '');
  return (same ?? offer.options[0]!).code;
}

/** The tag whose texts (such as the tour's prompts) fit a language code. */
export const languageBase = base;
