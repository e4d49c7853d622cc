import { closeBanner, shownBanner } from '../engine/banners';
import { texts } from '../texts/console';

/** The one banner the console shows at a time, with its close button. */
export function Banners() {
  const banner = shownBanner.value;
  if (!banner) return null;
  return (
    <div class={`banner banner-${banner.tone} ${banner.kind}`} data-banner={banner.kind}>
      <span role={banner.tone === 'error' ? 'alert' : 'status'}>{banner.text}</span>
      <button type="button" class="banner-close" aria-label={texts.dismiss} onClick={() => closeBanner(banner.kind)}>×</button>
    </div>
  );
}
