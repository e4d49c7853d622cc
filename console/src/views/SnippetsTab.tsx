import type { Prefs } from '../engine/prefs';
import { texts } from '../texts/console';

const t = texts.snippets;

export function SnippetsTab({ prefs }: { prefs: Pick<Prefs, 'snippets' | 'setSnippets'> }) {
  const { snippets, setSnippets } = prefs;
  return (
    <div class="tab-panel">
      <header class="tab-head">
        <h1>{t.title}</h1>
        <p class="sub">{t.sub}</p>
      </header>
      <section class="card editor-card">
        <p class="hint">{t.hintStart}<code>{t.hintSample}</code>{t.hintEnd}</p>
        <textarea class="editor tall" spellcheck={false} rows={12} aria-label={t.title} placeholder={t.placeholder}
          value={snippets.value} onInput={(e) => setSnippets(e.currentTarget.value)} />
      </section>
    </div>
  );
}
