import type { Prefs } from '../engine/prefs';
import { learningTexts } from '../texts/learning';
import { pairList, wordListEntries } from '../engine/vocabulary';
import { texts } from '../texts/console';

export function CountBadge({ count }: { count: number }) {
  return count > 0 ? <span class="badge">{count}</span> : null;
}

const t = texts.dictionary;

/** `inHost`: the watch switch shows only inside the desktop program, which does the watching. */
export function DictionaryTab({ inHost, prefs }: { inHost: boolean; prefs: Prefs }) {
  const { autolearn, myWords, replacements, setAutolearn, setMyWords, setReplacements, toggleWatchFromCheckbox, watch } = prefs;
  return (
    <div class="tab-panel">
      <header class="tab-head">
        <h1>{t.title}</h1>
        <p class="sub">{t.subBefore}<em>{t.subEmphasis}</em>{t.subAfter}</p>
      </header>
      <section class="card editor-card" aria-labelledby="mywords-heading">
        <h2 id="mywords-heading">{t.myWords} <CountBadge count={wordListEntries(myWords.value).length} /></h2>
        <p class="hint">{t.myWordsHint}</p>
        <textarea class="editor" spellcheck={false} rows={6} aria-label={t.myWords} placeholder={t.myWordsPlaceholder}
          value={myWords.value} onInput={(e) => setMyWords(e.currentTarget.value)} />
        <label class="check">
          <input type="checkbox" checked={autolearn.value} onChange={(e) => setAutolearn(e.currentTarget.checked)} />
          <span>{learningTexts.autolearn}</span>
        </label>
        {inHost && (
          <label class="check">
            <input type="checkbox" checked={watch.value} onChange={(e) => toggleWatchFromCheckbox(e.currentTarget.checked)} />
            <span><strong>{learningTexts.watchBold}</strong>{learningTexts.watchRest}</span>
          </label>
        )}
      </section>
      <section class="card editor-card" aria-labelledby="replacements-heading">
        <h2 id="replacements-heading">{t.replacements} <CountBadge count={pairList(replacements.value).length} /></h2>
        <p class="hint">
          {t.replacementsHintStart}<code>{t.replacementsSample}</code>{t.replacementsHintMiddle}
          <code>{t.replacementsExampleA}</code>{t.replacementsJoin}<code>{t.replacementsExampleB}</code>
        </p>
        <textarea class="editor" spellcheck={false} rows={5} aria-label={t.replacements}
          placeholder={t.replacementsPlaceholder} value={replacements.value}
          onInput={(e) => setReplacements(e.currentTarget.value)} />
      </section>
    </div>
  );
}
