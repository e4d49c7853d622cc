import type { Banners as BannerModel } from '../engine/banners';
import { texts } from '../texts/console';

/** The banners the console shows (two at most), each with its close button. */
export function Banners({ banners }: { banners: BannerModel }) {
  return (
    <>
      {banners.shown.value.map((banner) => (
        <div key={banner.kind} class={`banner banner-${banner.tone} ${banner.kind}`} data-banner={banner.kind}>
          <span role={banner.tone === 'error' ? 'alert' : 'status'}>{banner.text}</span>
          <button type="button" class="banner-close" aria-label={texts.dismiss} onClick={() => banners.close(banner.kind)}>×</button>
        </div>
      ))}
    </>
  );
}
