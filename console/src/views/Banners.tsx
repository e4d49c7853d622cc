import { dismissNotice, errorBanner, noticeBanner } from '../engine/banners';
import { hostStatus, missingServiceAddress } from '../engine/host-status';
import { texts } from '../texts/console';

export function Banners() {
  const error = errorBanner.value;
  const notice = noticeBanner.value;
  const missingService = missingServiceAddress();
  return (
    <>
      {missingService && <div class="banner banner-error service-missing" role="alert">{texts.host.serviceMissing(missingService) + texts.host.serviceMissingHint}</div>}
      {hostStatus.value?.tray === false && <div class="banner banner-notice tray-missing" role="status">{texts.host.trayMissing}</div>}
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
