// The custom title bar, drawn only inside the desktop host. While shown it
// marks the document so the page below moves down by its height.
import { useLayoutEffect } from 'preact/hooks';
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
