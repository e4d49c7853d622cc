// The Style tab: the kinds of application as one table the user reads and
// changes — the applications under each kind, its closing period, capitals
// and symbol words. Every change is kept at once and goes with the next
// clean-up.
import { useEffect } from 'preact/hooks';
import { PERIODS, type Period, type StyleModel, type StyleRow } from '../engine/style';
import { styleTexts as t } from '../texts/style';

/** How many built-in names a row shows before "and N more". */
const SHOWN_NAMES = 8;

function KnownApps({ apps }: { apps: string[] }) {
  if (apps.length === 0) return <p class="hint">{t.builtInNone}</p>;
  const shown = apps.slice(0, SHOWN_NAMES).join(', ') + (apps.length > SHOWN_NAMES ? t.more(apps.length - SHOWN_NAMES) : '');
  return <p class="hint" title={apps.join(', ')}>{t.builtIn(shown)}</p>;
}

function Row({ row, model }: { row: StyleRow; model: StyleModel }) {
  const name = t.kinds[row.kind];
  // On a narrow window each row stacks as a card, and each cell shows its column's name.
  const c = t.columns;
  return (
    <tr>
      <th scope="row">
        <span class="style-kind">{name}</span>
        {row.changed && (
          <>
            <span class="badge">{t.changed}</span>
            <button type="button" class="link-button" onClick={() => model.reset(row.kind)}>{t.reset}</button>
          </>
        )}
      </th>
      <td data-label={c.apps}>
        <KnownApps apps={row.builtInApps} />
        <textarea class="editor style-apps" rows={2} spellcheck={false} aria-label={t.yourApps(name)} placeholder={t.yourAppsPlaceholder}
          value={row.userApps} onInput={(e) => model.setApps(row.kind, e.currentTarget.value)} />
      </td>
      <td data-label={c.period}>
        <select class="select" aria-label={t.periodLabel(name)} value={row.period}
          onChange={(e) => model.setRule(row.kind, 'period', e.currentTarget.value as Period)}>
          {PERIODS.map((p) => <option key={p} value={p}>{t.period[p]}</option>)}
        </select>
      </td>
      <td data-label={c.capitals}>
        <input type="checkbox" aria-label={t.capitalsLabel(name)} checked={row.capitals}
          onChange={(e) => model.setRule(row.kind, 'capitals', e.currentTarget.checked)} />
      </td>
      <td data-label={c.symbols}>
        <input type="checkbox" aria-label={t.symbolsLabel(name)} checked={row.symbols}
          onChange={(e) => model.setRule(row.kind, 'symbols', e.currentTarget.checked)} />
      </td>
    </tr>
  );
}

export function StyleTab({ style }: { style?: StyleModel }) {
  useEffect(() => { void style?.load(); }, [style]);
  const state = style?.state.value ?? 'unavailable';
  const c = t.columns;
  return (
    <div class="tab-panel style">
      <header class="tab-head">
        <h1>{t.title}</h1>
        <p class="sub">{t.sub}</p>
      </header>
      {state === 'loading' && <p class="hint" role="status">{t.loading}</p>}
      {state === 'unavailable' && <p class="hint" role="status">{t.unavailable}</p>}
      {state === 'ready' && style && (
        <section class="card">
          <p class="hint">{t.hint}</p>
          <div class="style-scroll">
            <table class="style-table">
              <thead>
                <tr>
                  <th scope="col">{c.kind}</th>
                  <th scope="col">{c.apps}</th>
                  <th scope="col">{c.period}</th>
                  <th scope="col">{c.capitals}<span class="column-hint">{t.capitalsHint}</span></th>
                  <th scope="col">{c.symbols}<span class="column-hint">{t.symbolsHint}</span></th>
                </tr>
              </thead>
              <tbody>{style.rows.value.map((row) => <Row key={row.kind} row={row} model={style} />)}</tbody>
            </table>
          </div>
          {style.twice.value.map((name) => <p key={name} class="hint warning" role="status">{t.twice(name)}</p>)}
        </section>
      )}
    </div>
  );
}
