import { language, LANGUAGES, setLanguage } from '../engine/prefs';

/** A drop-down of the language list; a stored code outside the list is kept
 *  and shown as it is rather than silently replaced. */
export function LanguageSelect({ label }: { label: string }) {
  const current = language.value;
  const known = LANGUAGES.some((l) => l.code === current);
  return (
    <select class="select" aria-label={label} value={current} onChange={(e) => setLanguage(e.currentTarget.value)}>
      {!known && <option value={current}>{current}</option>}
      {LANGUAGES.map((l) => <option key={l.code} value={l.code}>{l.label}</option>)}
    </select>
  );
}
