// The words a watched field's correction brought in, as chips: "+ word" puts
// it into the word list, "×" dismisses it.
import type { Learning } from '../../engine/learning';
import { learningTexts as t } from '../../texts/learning';

export function Suggestions({ learning }: { learning: Learning }) {
  const words = learning.suggestions.value;
  if (words.length === 0) return null;
  return (
    <div class="suggestions" role="group" aria-label={t.suggestionsLabel}>
      <span class="suggestions-label">{t.suggestionsLabel}</span>
      {words.map((word) => (
        <span class="chip" key={word}>
          <button type="button" class="chip-add" onClick={() => learning.accept(word)}>{t.accept}{word}</button>
          <button type="button" class="chip-dismiss" aria-label={t.dismissLabel(word)} onClick={() => learning.dismiss(word)}>
            {t.dismiss}
          </button>
        </span>
      ))}
    </div>
  );
}
