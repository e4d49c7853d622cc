import { ProductPill } from './brand';
import { texts } from '../texts/console';

const t = texts.download;

/** Shown on the Dictation tab in a plain browser, where nothing can be dictated. */
export function DownloadPanel() {
  return (
    <section class="download-panel" aria-label="Download">
      <ProductPill dark />
      <h1>{t.headingLine1}<br />{t.headingLine2}</h1>
      <p>{t.body}</p>
      <a class="button" href={t.href}>{t.button}</a>
      <p class="note">{t.note}</p>
    </section>
  );
}
