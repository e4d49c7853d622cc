import { dismissNotice, errorBanner, noticeBanner } from '../engine/banners';
import { texts } from '../texts/console';

export function Banners() {
  const error = errorBanner.value;
  const notice = noticeBanner.value;
  return (
    <>
      {error && <div class="banner banner-error" role="alert">{error}</div>}
      {notice && (
        <div class="banner banner-notice" role="status">
          <span>{notice}</span>
          <button type="button" class="banner-close" aria-label={texts.dismiss} onClick={dismissNotice}>×</button>
        </div>
      )}
    </>
  );
}
