import { isSupabaseConfigured } from '../engine/config';
import { ProductPill } from './brand';
import { texts } from '../texts/console';

const t = texts.download;

/** Whether the browser runs on a Linux desktop, where the Debian package installs (not Android). */
function onLinuxDesktop(userAgent: string): boolean {
  return /Linux|X11/.test(userAgent) && !/Android/.test(userAgent);
}

/** Shown on the Dictation tab in a plain browser, where nothing can be dictated. */
export function DownloadPanel() {
  const offer = onLinuxDesktop(navigator.userAgent) ? t.linux : t.other;
  return (
    <section class="download-panel" aria-label="Download">
      <ProductPill dark />
      <h1>{t.headingLine1}<br />{t.headingLine2}</h1>
      <p>{isSupabaseConfigured() ? t.body : t.bodyLocal}</p>
      <a class="button" href={offer.href}>{offer.button}</a>
      <p class="note">{offer.note}</p>
    </section>
  );
}
