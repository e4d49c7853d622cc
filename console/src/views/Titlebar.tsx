// The custom title bar, drawn only inside the desktop host. While shown it
// marks the document so the page below moves down by its height, and it keeps
// the keyboard inside the page: a window with no browser around it has
// nothing else to Tab to, so Tab past the last control comes back to the
// title bar's first button instead of to an unseen stop.
import { useEffect, useLayoutEffect } from 'preact/hooks';
import { hostWindow, isHost } from '../bridge/host';
import { texts } from '../texts/console';

export function Titlebar() {
  const shown = isHost();
  // Before the first paint, so the page never shows under the bar.
  useLayoutEffect(() => {
    if (!shown) return;
    document.documentElement.classList.add('has-titlebar');
    return () => document.documentElement.classList.remove('has-titlebar');
  }, [shown]);
  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || event.defaultPrevented) return;
      const stops = tabStops();
      if (stops.length === 0) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      const at = document.activeElement;
      const outside = !at || at === document.body;
      if (!event.shiftKey && (at === last || outside)) { event.preventDefault(); first.focus(); }
      else if (event.shiftKey && (at === first || outside)) { event.preventDefault(); last.focus(); }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [shown]);
  if (!shown) return null;

  const startDrag = (event: MouseEvent) => {
    if (event.button === 0 && !(event.target as HTMLElement).closest('button')) hostWindow.startDragging();
  };
  return (
    <header class="titlebar" onMouseDown={startDrag}>
      <span class="titlebar-word">{texts.brand}</span>
      <div class="titlebar-buttons">
        <button type="button" aria-label={texts.titlebar.minimize} onClick={hostWindow.minimize}>
          <svg viewBox="0 0 10 10" width="10" height="10"><path d="M1 5h8" stroke="currentColor" stroke-width="1.2" /></svg>
        </button>
        <button type="button" aria-label={texts.titlebar.maximize} onClick={hostWindow.toggleMaximize}>
          <svg viewBox="0 0 10 10" width="10" height="10"><rect x="1.5" y="1.5" width="7" height="7" fill="none" stroke="currentColor" stroke-width="1.2" /></svg>
        </button>
        <button type="button" class="titlebar-close" aria-label={texts.titlebar.close} onClick={hostWindow.close}>
          <svg viewBox="0 0 10 10" width="10" height="10"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" stroke-width="1.2" /></svg>
        </button>
      </div>
    </header>
  );
}

const TABBABLE = 'button:not([disabled]), a[href], select:not([disabled]), textarea:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The page's keyboard stops in document order: shown, enabled, not taken out of the order. */
function tabStops(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) =>
    el.tabIndex >= 0 && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
}
