import { useId } from 'preact/hooks';
import { deployment } from '../engine/deployment';
import { heardLanguage, languageOffer } from '../engine/languages';
import { LANGUAGES, type Prefs } from '../engine/prefs';
import { languageTexts, listenerLine } from '../texts/languages';

/** A drop-down of the languages the service's speech engine hears, with a line
 *  under it saying which engine listens (`compact` puts the line in the
 *  tooltip instead). It shows the language rounds are sent with; a stored
 *  choice the engine does not hear stays stored, since another engine may hear
 *  it, and shows as such. */
export function LanguageSelect({ label, prefs, compact = false }: { label: string; prefs: Pick<Prefs, 'language' | 'setLanguage'>; compact?: boolean }) {
  const { language, setLanguage } = prefs;
  const id = useId();
  const offer = languageOffer(deployment.value);
  const known = offer.listener.kind !== 'unknown' && offer.listener.kind !== 'unreachable';
  const stored = language.value;
  const current = heardLanguage(stored, offer);
  const offered = offer.options.some((l) => l.code === stored);
  const line = listenerLine(offer.listener);
  const storedLabel = LANGUAGES.find((l) => l.code === stored)?.label ?? stored;
  const select = (
    <select class="select" aria-label={label} aria-describedby={line && !compact ? id : undefined} title={compact && line ? line : undefined}
      value={offered || !known ? stored : current} onChange={(e) => setLanguage(e.currentTarget.value)}>
      {!offered && !known && <option value={stored}>{storedLabel}</option>}
      {offer.options.map((l) => <option key={l.code} value={l.code}>{l.label}</option>)}
      {!offered && known && stored !== current && <option value={stored} disabled>{languageTexts.notHeard(storedLabel)}</option>}
    </select>
  );
  if (compact) return select;
  return (
    <div class="language-select">
      {select}
      {line && <p class="hint language-listener" id={id}>{line}</p>}
    </div>
  );
}
